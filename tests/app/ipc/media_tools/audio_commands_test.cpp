// The PDF tools' audio commands through the command layer: the injected
// services, the answers as JSON objects in their key order, the events.
#include <filesystem>

#include "probe_home.h"
#include "support/ffmpeg_tools.h"

namespace {

namespace fs = std::filesystem;

// Makes short sine recordings with the real ffmpeg and sends them through the convert and trim
// commands, comparing whole JSON lines as text, so key order and number format count too. The
// recordings and the outputs live in the probe home's documents folder. The app finds ffmpeg
// through a variable set on that home, and the trim test relies on it being unset at first to see
// the refusal.
class AudioCommands : public outside_probe::ProbeHome {
 protected:
  fs::path documents() { return home().documents(); }
  fs::path sine(const std::string& name, int seconds) {
    const fs::path file = documents() / name;
    const std::string failure = test_support::run_real_ffmpeg(
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=22050:duration=" + std::to_string(seconds), file.string()});
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failure the path is still returned, and the caller goes on without a usable file.
    EXPECT_TRUE(failure.empty()) << failure;
    return file;
  }
};

TEST_F(AudioCommands, ConvertAudioBatchAnswersTheRecord) {
  const fs::path song = sine("song.wav", 2);
  const fs::path out = documents() / "out";
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  // The format is sent with spaces around it, and the output is still song.mp3, so the command
  // trims the text.
  const std::string call = R"({"window":"main","command":"convert_audio_batch","args":{"inputPaths":[")" +
                           song.string() + R"("],"outputDir":")" + out.string() +
                           R"(","targetFormat":" mp3 ","quality":null}})";
  auto lines = run(call);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), R"({"ok":{"success_count":1,"fail_count":0,"output_dir":")" + out.string() +
                              R"(","output_paths":[")" + (out / "song.mp3").string() + R"("],"errors":[]}})");
  EXPECT_EQ(lines.front(), R"({"event":"convert-progress","target":null,"payload":{"file_name":"song.wav","current":1,)"
                           R"("total":1,"progress":0.0,"status":"preparing"}})");
  // The identical call runs again while song.mp3 exists. It leaves that file alone and takes the
  // next free name, song_1.mp3.
  EXPECT_EQ(answer(call), R"({"ok":{"success_count":1,"fail_count":0,"output_dir":")" + out.string() +
                              R"(","output_paths":[")" + (out / "song_1.mp3").string() + R"("],"errors":[]}})");
  EXPECT_EQ(answer(R"({"window":"main","command":"convert_audio_batch","args":{"inputPaths":[")" + song.string() +
                   R"("],"outputDir":")" + out.string() + R"(","targetFormat":"mp3","quality":"best"}})"),
            R"({"error":"audio-convert:invalid-quality"})");
}

TEST_F(AudioCommands, TrimAudioAnswersTheRecord) {
  const fs::path song = sine("song.wav", 3);
  const fs::path out = documents() / "clips";
  const std::string call = R"({"window":"main","command":"trim_audio","args":{"inputPath":")" + song.string() +
                           R"(","outputDir":")" + out.string() + R"(","startTime":1,"endTime":2.5}})";
  // Runs before the ffmpeg path is set. The same call succeeds once the variable exists, without
  // building a new probe.
  EXPECT_EQ(answer(call), R"({"error":"ffmpeg not installed. Open Settings > FFmpeg Runtime to download it."})");
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  EXPECT_EQ(answer(call),
            R"({"ok":{"success":true,"output_path":")" + (out / "song_clip.wav").string() + R"(","error":null}})");
  EXPECT_TRUE(fs::is_regular_file(out / "song_clip.wav"));
}

}  // namespace
