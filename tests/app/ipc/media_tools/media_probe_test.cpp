// The media commands through the command layer: argument keys, the injected
// services, and answers that are JSON values rather than texts.
#include <filesystem>

#include "probe_home.h"
#include "support/ffmpeg_tools.h"

namespace {

namespace fs = std::filesystem;

// Builds small test videos with the real ffmpeg, sends the media commands as raw JSON lines and
// compares the answers as text. Sources come from ffmpeg's synthetic generators, so size, frame
// rate and length are known and the expected records can be written out. Most tests set the ffmpeg
// path before their first command; the probing test leaves it unset at first to see the refusal.
// Where an answer holds a file size, the test reads it from disk, because encoder output may
// differ between ffmpeg builds.
class MediaCommands : public outside_probe::ProbeHome {
 protected:
  fs::path documents() { return home().documents(); }
  std::string probe_line(const fs::path& input) {
    return R"({"window":"main","command":"probe_video","args":{"inputPath":")" + input.string() + R"("}})";
  }
};

TEST_F(MediaCommands, ProbeVideoAnswersTheRecord) {
  const fs::path video = documents() / "tiny.mp4";
  const std::string failure = test_support::run_real_ffmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast", video.string()});
  ASSERT_TRUE(failure.empty()) << failure;

  // Sent before the ffmpeg path is set. The same line is sent again below and then succeeds.
  EXPECT_EQ(answer(probe_line(video)), R"({"error":"ffmpeg not installed. Open Settings > FFmpeg Runtime to download it."})");
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  // The values follow from the generator: one second at 25 frames, 320 by 240, and no audio input,
  // hence the empty track list. Whole numbers in duration and frame_rate still print as 1.0 and
  // 25.0.
  EXPECT_EQ(answer(probe_line(video)), R"({"ok":{"duration":1.0,"file_size":)" + std::to_string(fs::file_size(video)) +
                                           R"(,"audio_tracks":[],"frame_rate":25.0,"width":320,"height":240}})");
  EXPECT_EQ(answer(probe_line(documents() / "missing.mp4")), R"({"error":"audio-extract:invalid-input"})");
  // A missing key is refused by name, in the spelling the caller uses, inputPath.
  EXPECT_EQ(answer(R"({"window":"main","command":"probe_video","args":{}})"),
            R"({"error":"invalid args `inputPath` for command `probe_video`: command probe_video missing required key inputPath"})");
}

TEST_F(MediaCommands, PreviewCommands) {
  const fs::path video = documents() / "frames.mkv";
  const std::string failure = test_support::run_real_ffmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=320x240:rate=10:duration=2", "-c:v", "libx264", "-preset", "ultrafast", video.string()});
  ASSERT_TRUE(failure.empty()) << failure;
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");

  const std::string frame = answer(R"({"window":"main","command":"render_video_preview_frame","args":{"inputPath":")" +
                                   video.string() + R"(","timestampMs":500,"requestId":"cmd-frame"}})");
  // The encoded picture depends on the ffmpeg build, so the start and the end of the answer are
  // compared, not the middle.
  EXPECT_TRUE(frame.starts_with(R"({"ok":{"image_data_url":"data:image/jpeg;base64,/9j/)")) << frame.substr(0, 80);
  EXPECT_TRUE(frame.ends_with(R"(","timestamp_ms":500}})")) << frame.substr(frame.size() - 40);
  // A null requestId is accepted here, and the refused call below leaves the key out altogether.
  const std::string clip = answer(R"({"window":"main","command":"render_video_preview_clip","args":{"inputPath":")" +
                                  video.string() + R"(","startMs":0,"endMs":1000,"requestId":null}})");
  EXPECT_TRUE(clip.starts_with(R"({"ok":{"media_data_url":"data:video/mp4;base64,)")) << clip.substr(0, 80);
  EXPECT_TRUE(clip.ends_with(R"(","start_ms":0,"end_ms":1000}})")) << clip.substr(clip.size() - 40);
  // The range from 0 to 30001 ms is refused with an error, not shortened to the two seconds the
  // video has.
  EXPECT_EQ(answer(R"({"window":"main","command":"render_video_preview_clip","args":{"inputPath":")" + video.string() +
                   R"(","startMs":0,"endMs":30001}})"),
            R"({"error":"video-preview:invalid-range"})");

  // The cancel is sent before any request with this id exists and still answers null. The id is
  // remembered, so the order of these two calls matters.
  EXPECT_EQ(answer(R"({"window":"main","command":"cancel_video_preview","args":{"requestId":"cmd-cancel"}})"),
            R"({"ok":null})");
  // The first request to carry the cancelled id is refused, though its video and timestamp are
  // valid.
  EXPECT_EQ(answer(R"({"window":"main","command":"render_video_preview_frame","args":{"inputPath":")" +
                   video.string() + R"(","timestampMs":0,"requestId":"cmd-cancel"}})"),
            R"({"error":"video-preview:cancelled"})");
  // An id is checked for its form: a_b is refused, while cmd-cancel with a hyphen was accepted
  // above.
  EXPECT_EQ(answer(R"({"window":"main","command":"cancel_video_preview","args":{"requestId":"a_b"}})"),
            R"({"error":"video-preview:invalid-request"})");
}

TEST_F(MediaCommands, ExtractAudioAnswersAnObjectAndSendsItsEvents) {
  const fs::path video = documents() / "holiday.mp4";
  const std::string failure = test_support::run_real_ffmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=160x90:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v",
       "libx264", "-preset", "ultrafast", "-c:a", "aac", video.string()});
  ASSERT_TRUE(failure.empty()) << failure;
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  const fs::path out = documents() / "audio";
  // The format is sent in capitals, but the file name ends in .mp3. A null trackIndex is accepted
  // for a video with one audio track.
  const auto lines = run(R"({"window":"main","command":"extract_audio","args":{"inputPath":")" + video.string() +
                         R"(","outputDir":")" + out.string() + R"(","targetFormat":"MP3","trackIndex":null}})");
  // Asserted before indexing, since lines[size() - 2] below would wrap around on a shorter list.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.back(), R"({"ok":{"success":true,"output_path":")" + (out / "holiday_audio.mp3").string() +
                              R"(","error":null}})");
  EXPECT_EQ(lines.front(),
            R"({"event":"audio-extract-progress","target":null,"payload":{"progress":0.0,"status":"probe"}})");
  // The line just before the answer is the last event, so progress reaches 1.0 before the result
  // arrives.
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"event":"audio-extract-progress","target":null,"payload":{"progress":1.0,"status":"done"}})");
  EXPECT_TRUE(fs::is_regular_file(out / "holiday_audio.mp3"));
}

TEST_F(MediaCommands, FrameAndGifAnswerTheirRecords) {
  const fs::path video = documents() / "park.mp4";
  const std::string failure = test_support::run_real_ffmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=320x180:rate=10:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()});
  ASSERT_TRUE(failure.empty()) << failure;
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  const fs::path out = documents() / "stills";

  // JPEG is normalised to jpg in both the record and the file name, and the name carries the
  // timestamp: park_frame_1500ms.jpg.
  auto lines = run(R"({"window":"main","command":"extract_video_frame","args":{"inputPath":")" + video.string() +
                   R"(","outputDir":")" + out.string() + R"(","timestampMs":1500,"format":"JPEG"}})");
  // Three events and the answer. The exact count lets the test take the answer as lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"event":"video-frame-progress","target":null,"payload":{"phase":"prepare","progress":0.1}})");
  EXPECT_EQ(lines[3], R"({"ok":{"output_path":")" + (out / "park_frame_1500ms.jpg").string() +
                          R"(","timestamp_ms":1500,"format":"jpg"}})");

  // The null frame rate and width, and the quality that is not sent, come back as 12, 640 and
  // balanced. The record says 640 although the source is 320 wide.
  lines = run(R"({"window":"main","command":"extract_video_gif","args":{"inputPath":")" + video.string() +
              R"(","outputDir":")" + out.string() + R"(","startMs":0,"endMs":1000,"frameRate":null,"width":null}})");
  ASSERT_EQ(lines.size(), 4u);
  const fs::path gif = out / "park_clip_0-1000ms.gif";
  // file_size is read after the command has finished, so output_size is compared with the finished
  // GIF.
  EXPECT_EQ(lines[3], R"({"ok":{"output_path":")" + gif.string() +
                          R"(","start_ms":0,"end_ms":1000,"duration_ms":1000,"frame_rate":12,"width":640,)"
                          R"("quality":"balanced","output_size":)" +
                          std::to_string(fs::file_size(gif)) + "}}");

}

TEST_F(MediaCommands, VideoBatchAnswersTheRecordWithoutSizes) {
  const fs::path video = documents() / "park.mp4";
  const std::string failure = test_support::run_real_ffmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=160x90:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()});
  ASSERT_TRUE(failure.empty()) << failure;
  home().set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  const fs::path out = documents() / "converted";
  // The trailing slash is deliberate: the answer has to return the folder exactly as sent, not a
  // tidied path.
  const std::string sent = out.string() + "/";
  // Unlike the audio batch, this record has no output_paths, so the converted file is looked up on
  // disk under its expected name.
  EXPECT_EQ(answer(R"({"window":"main","command":"convert_video_batch","args":{"inputPaths":[")" + video.string() +
                   R"("],"outputDir":")" + sent + R"(","targetFormat":"avi"}})"),
            R"({"ok":{"success_count":1,"fail_count":0,"output_dir":")" + sent + R"(","errors":[]}})");
  EXPECT_TRUE(fs::is_regular_file(out / "park_converted.avi"));
}

}  // namespace
