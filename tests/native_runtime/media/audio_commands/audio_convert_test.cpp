// convert_audio_batch: arguments, names, events, failures of single files,
// cancels (also of a hanging probe), the validation table and cover art.
#include "native_runtime/media/audio_convert/audio_convert.h"

#include <unistd.h>

#include <future>
#include <random>

#include "audio_fixtures.h"
#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "support/eventually.h"

namespace {

using namespace audio_test;
namespace audio_convert = native_runtime::media::audio_convert;
namespace conversion = native_runtime::core::conversion;

// Runs convert_audio_batch on small generated files and compares its result with three other
// records: the ffmpeg calls in the log, the convert-progress events and the files in the output
// folder. For a file that converts, the log holds a probe and then one encode, and the events go
// from preparing through converting to done. The busy flag, stop request and child pid are shared
// by the whole process, so tests that cancel or hold the guard finish with expect_idle() to show
// that nothing leaks into the next one.
class AudioBatch : public AudioHome {
 protected:
  // An empty `folder` stands for out(), so this helper can't be used to send an empty output
  // folder to the converter.
  base::Result<audio_convert::AudioConvertBatchResult> convert(std::vector<std::string> inputs, std::string target,
                                                               std::optional<std::string> quality = std::nullopt,
                                                               std::string folder = {}) {
    return audio_convert::convert_audio_batch(runtime_, env(), locator(), events_.emitter(),
                                              {std::move(inputs), folder.empty() ? out().string() : folder,
                                               std::move(target), std::move(quality)});
  }
  std::vector<nlohmann::json> progress() const { return events_.payloads("convert-progress"); }

  static void expect_idle() {
    EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
    EXPECT_FALSE(conversion::conversion_stop_requested());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  }

  base::Runtime runtime_{2};
};

TEST_F(AudioBatch, OneFileToMp3TwiceWithItsArgumentsAndEvents) {
  const fs::path song = sine("song.wav", 60);
  use_logging_ffmpeg();
  // The folder as sent is reported; ffmpeg gets the canonical one.
  const std::string sent = (documents() / "x" / ".." / "out").string();
  // The "x" folder has to exist, or "x/../out" would not resolve on disk.
  fs::create_directories(documents() / "x");
  auto done = convert({song.string()}, " mp3 ", std::nullopt, sent);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->success_count, 1u);
  EXPECT_EQ(done->fail_count, 0u);
  EXPECT_EQ(done->output_dir, sent);
  // The reported path is built on the folder as sent, ".." included, whereas the work file checked
  // below lies under the resolved out().
  EXPECT_EQ(done->output_paths, (std::vector<std::string>{sent + "/song.mp3"}));
  EXPECT_TRUE(done->errors.empty());
  EXPECT_EQ(streams(out() / "song.mp3"), "mp3");

  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"-hide_banner", "-protocol_whitelist", "file", "-format_whitelist",
                                               "mov,asf,mp3,aac,wav,ogg,flac", "-i", song.string()}));
  // Seven arguments up to the input, four for the codec and quality, three for progress reporting,
  // and the work file. With no quality given, -q:a is 4, the same as "medium" in TargetTable.
  ASSERT_EQ(seen[1].size(), 15u);
  EXPECT_EQ(std::vector<std::string>(seen[1].begin(), seen[1].end() - 1),
            (std::vector<std::string>{"-y", "-protocol_whitelist", "file", "-format_whitelist",
                                      "mov,asf,mp3,aac,wav,ogg,flac", "-i", song.string(), "-c:a", "libmp3lame", "-q:a",
                                      "4", "-progress", "pipe:1", "-nostats"}));
  const std::string work = seen[1].back();
  // ffmpeg writes to a hidden name in the output folder, and the finished file appears there under
  // its real name. The work name keeps the target's extension because ffmpeg chooses the container
  // by it.
  EXPECT_TRUE(work.starts_with((out() / (".plovarix-audio-" + std::to_string(::getpid()) + "-")).string())) << work;
  EXPECT_TRUE(work.ends_with(".mp3"));

  const auto sent_events = progress();
  ASSERT_GE(sent_events.size(), 3u);
  EXPECT_EQ(sent_events.front(), nlohmann::json::parse(
                                     R"({"file_name":"song.wav","current":1,"total":1,"progress":0.0,"status":"preparing"})"));
  EXPECT_EQ(sent_events.back(),
            nlohmann::json::parse(R"({"file_name":"song.wav","current":1,"total":1,"progress":1.0,"status":"done"})"));
  // The first and last events are preparing and done. Those between stop at 0.99, so that 1.0 is
  // seen only once the file is finished.
  for (std::size_t i = 1; i + 1 < sent_events.size(); ++i) {
    EXPECT_EQ(sent_events[i]["status"], "converting");
    EXPECT_LE(sent_events[i]["progress"].get<double>(), 0.99);
  }
  // Parsed JSON compares equal whatever the key order, so the raw text is checked as well: the
  // order of the keys and the spelling 0.0 are part of what is sent.
  EXPECT_EQ(events_.events().front().text,
            R"({"file_name":"song.wav","current":1,"total":1,"progress":0.0,"status":"preparing"})");

  // song.mp3 is there from the first run and must not be overwritten, so the second run gets the
  // next free number.
  auto again = convert({song.string()}, "MP3");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->output_paths, (std::vector<std::string>{(out() / "song_1.mp3").string()}));
  EXPECT_TRUE(hidden(out()).empty());
  expect_idle();
}

TEST_F(AudioBatch, TargetTable) {
  const fs::path song = sine("short.wav", 1);
  use_logging_ffmpeg();
  const struct {
    std::string target;
    std::vector<std::string> values;  // low, medium, high
    std::string codec;
    std::string extension;
  } rows[] = {
      {"MP3", {"-q:a 6", "-q:a 4", "-q:a 2"}, "mp3", ".mp3"},
      {"AAC", {"-b:a 128k -movflags +faststart -vn", "-b:a 192k -movflags +faststart -vn",
               "-b:a 256k -movflags +faststart -vn"}, "aac", ".m4a"},
      {"WAV", {"", "", ""}, "pcm_s16le", ".wav"},
      {"OGG", {"-q:a 3 -vn", "-q:a 5 -vn", "-q:a 7 -vn"}, "vorbis", ".ogg"},
      {"FLAC", {"-compression_level 2", "-compression_level 5", "-compression_level 8"}, "flac", ".flac"},
      {"ALAC", {"-movflags +faststart -vn", "-movflags +faststart -vn", "-movflags +faststart -vn"}, "alac", ".m4a"},
  };
  const char* qualities[] = {"low", "medium", "HIGH"};
  for (const auto& row : rows) {
    for (int q = 0; q < 3; ++q) {
      fs::remove(log());
      // A folder for each row and quality keeps the names free of numbers; in a shared one the
      // second MP3 would become short_1.mp3.
      const fs::path folder = out() / (row.target + std::to_string(q));
      auto done = convert({song.string()}, row.target, qualities[q], folder.string());
      ASSERT_TRUE(done) << done.error();
      ASSERT_EQ(done->output_paths.size(), 1u) << row.target << " " << (done->errors.empty() ? "" : done->errors[0]);
      EXPECT_EQ(done->output_paths[0], (folder / ("short" + row.extension)).string());
      EXPECT_EQ(streams(done->output_paths[0]), row.codec) << row.target;
      const auto args = calls().back();
      std::string middle;
      // Index 7 is -c:a and 8 the encoder, so the quality options start at 9. The last four
      // arguments are -progress, pipe:1, -nostats and the work file. MP3 has 15 arguments, which
      // leaves 9 and 10, "-q:a 4"; WAV has 13, which leaves nothing.
      for (std::size_t i = 9; i + 4 < args.size(); ++i) middle += (middle.empty() ? "" : " ") + args[i];
      // ffprobe names the codec and the command line names the encoder; the two differ for Vorbis
      // and MP3 alone among these rows.
      EXPECT_EQ(args[8], row.codec == "vorbis" ? "libvorbis" : row.codec == "mp3" ? "libmp3lame" : row.codec);
      EXPECT_EQ(middle, row.values[q]) << row.target << " " << qualities[q];
    }
  }
}

TEST_F(AudioBatch, WithoutAProbedDurationEveryConvertingEventIsZero) {
  const fs::path song = sine("song.wav", 2);
  // The probe's report loses its "Duration:" line.
  use_fake_ffmpeg("case \"$*\" in *-progress*) exec " + std::string(kRealFfmpeg) + " \"$@\";; esac\n" +
                  std::string(kRealFfmpeg) + " \"$@\" 2>&1 | grep -v Duration >&2");
  auto done = convert({song.string()}, "wav");
  ASSERT_TRUE(done) << done.error();
  const auto sent = progress();
  // Without a converting event the loop below would check nothing and still pass.
  ASSERT_GE(sent.size(), 3u);
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i]["progress"], 0.0);
  EXPECT_EQ(sent.back()["progress"], 1.0);
}

TEST_F(AudioBatch, AFailingFileIsCountedAndTheBatchGoesOn) {
  const fs::path a = sine("a.wav", 1);
  const fs::path c = sine("c.wav", 1);
  std::string noise(4096, '\0');
  // The fixed seed gives the same noise on each run, so the outcome can't change with the bytes.
  std::mt19937 random(7);
  for (char& byte : noise) byte = static_cast<char>(random());
  test_support::write_text(documents() / "bad.mp3", noise);
  use_logging_ffmpeg();
  auto done = convert({a.string(), (documents() / "bad.mp3").string(), c.string()}, "ogg");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->success_count, 2u);
  EXPECT_EQ(done->fail_count, 1u);
  ASSERT_EQ(done->errors.size(), 1u);
  EXPECT_TRUE(done->errors[0].starts_with("bad.mp3: ")) << done->errors[0];
  // "bad.mp3: " is 9 bytes long, so more than 9 means that a reason follows the name. The upper
  // bound is 9 + 1920 = 1929 bytes, which keeps a long ffmpeg report from being passed on whole.
  EXPECT_GT(done->errors[0].size(), 9u);
  EXPECT_LE(done->errors[0].size(), 9u + 480u * 4);
  EXPECT_EQ(done->output_paths, (std::vector<std::string>{(out() / "a.ogg").string(), (out() / "c.ogg").string()}));
  int errors = 0;
  for (const auto& event : progress()) {
    if (event["status"] == "error") {
      ++errors;
      EXPECT_EQ(event["file_name"], "bad.mp3");
      EXPECT_EQ(event["current"], 2);
      // A failed file ends at 1.0 as a converted one does; the status is what tells them apart.
      EXPECT_EQ(event["progress"], 1.0);
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(hidden(out()).empty());
}

TEST_F(AudioBatch, CancelDuringTheSecondFile) {
  const fs::path a = sine("a.wav", 1);
  const fs::path b = sine("b.wav", 1);
  const fs::path c = sine("c.wav", 1);
  // The pattern needs b.wav and a later -progress, so the probe of b.wav runs normally and its
  // encode alone hangs.
  use_logging_ffmpeg("case \"$*\" in *b.wav*-progress*) sleep 60;; esac");
  auto running = std::async(std::launch::async, [&] { return convert({a.string(), b.string(), c.string()}, "mp3"); });
  ASSERT_TRUE(test_support::eventually([&] {
    const auto seen = calls();
    // The four calls are the probe and encode of a.wav, then those of b.wav. Once the fourth is
    // logged, a.mp3 is complete and the kill hits the second file.
    return seen.size() == 4 && conversion::CONVERSION_CHILD_PID.load() != 0;
  }));
  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "audio-convert:cancelled");
  // A cancel fails the whole call, yet files finished before it stay in place.
  EXPECT_TRUE(fs::is_regular_file(out() / "a.mp3"));
  EXPECT_FALSE(fs::exists(out() / "b.mp3"));
  EXPECT_FALSE(fs::exists(out() / "c.mp3"));
  EXPECT_TRUE(hidden(out()).empty());
  for (const auto& event : progress()) {
    if (event["file_name"] == "b.wav") {
      // The killed encode exits like a failed one, but it must not be announced as a failure of
      // the file.
      EXPECT_NE(event["status"], "error");
    }
  }
  expect_idle();
}

TEST_F(AudioBatch, AHangingProbeIsCancelled) {
  const fs::path a = sine("a.wav", 1);
  use_fake_ffmpeg("sleep 60");
  auto running = std::async(std::launch::async, [&] { return convert({a.string()}, "mp3"); });
  // This script does not log, so the pid is the one sign that the probe has started.
  ASSERT_TRUE(test_support::eventually([&] { return conversion::CONVERSION_CHILD_PID.load() != 0; }));
  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "audio-convert:cancelled");
  expect_idle();
}

TEST_F(AudioBatch, ValidationBeforeAnyEvent) {
  const fs::path song = sine("song.wav", 1);
  fs::create_directories(documents() / "d");
  fs::create_directories(documents() / "folder.wav");
  test_support::write_text(documents() / "clip.mp4", "video");
  test_support::write_text(documents() / "empty.wav", "");
  fs::create_symlink(song, documents() / "link.wav");
  make_sparse(documents() / "huge.flac", 10'737'418'241);
  use_logging_ffmpeg();

  const std::string s = song.string();
  const struct {
    std::vector<std::string> inputs;
    std::string target;
    std::optional<std::string> quality;
    std::string error;
  } cases[] = {
      {{}, "mp3", std::nullopt, "audio-convert:missing-input"},
      {std::vector<std::string>(101, s), "mp3", std::nullopt, "audio-convert:too-many-files"},
      {{(documents() / "clip.mp4").string()}, "mp3", std::nullopt, "audio-convert:invalid-input"},
      {{(documents() / "link.wav").string()}, "mp3", std::nullopt, "audio-convert:invalid-input"},
      {{(documents() / "folder.wav").string()}, "mp3", std::nullopt, "audio-convert:invalid-input"},
      {{(documents() / "empty.wav").string()}, "mp3", std::nullopt, "audio-convert:invalid-input"},
      {{(documents() / "d" / ".." / "song.wav").string(), s}, "mp3", std::nullopt, "audio-convert:duplicate-input"},
      {{(documents() / "huge.flac").string()}, "mp3", std::nullopt, "audio-convert:input-too-large"},
      {{s}, "mp3", "best", "audio-convert:invalid-quality"},
      {{s}, "m4a", std::nullopt, "audio-convert:invalid-target-format"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.inputs, c.target, c.quality).error(), c.error) << c.error;
  }
  // The output folder is limited too: one outside the home folder is refused.
  EXPECT_EQ(convert({s}, "mp3", std::nullopt, (home().outside() / "x").string()).error(),
            "audio-convert:output-path");
  // None of the refusals above may start ffmpeg, not even for a probe; the wrapper would have
  // created the log.
  EXPECT_FALSE(fs::exists(log()));
  use_ffmpeg(root() / "missing" / "ffmpeg");
  EXPECT_EQ(convert({s}, "mp3").error(), "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
  {
    // The inner scope releases the guard before expect_idle() runs. While it is held, the refused
    // batch must leave the busy flag set, since the flag belongs to the guard's holder.
    auto guard = conversion::begin_conversion();
    ASSERT_TRUE(guard);
    EXPECT_EQ(convert({s}, "mp3").error(), "Another file conversion is already in progress");
    EXPECT_TRUE(conversion::CONVERSION_BUSY.load());
  }
  EXPECT_TRUE(events_.events().empty());
  expect_idle();
}

TEST_F(AudioBatch, CoverArtStaysOnlyWhereTheContainerTakesIt) {
  const fs::path picture = documents() / "cover.png";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-frames:v", "1", picture.string()});
  const fs::path song = documents() / "tagged.mp3";
  // The picture is mapped as a video stream marked attached_pic, which is how ffmpeg stores cover
  // art. The assertion after it makes sure the source really has both streams, or the cases that
  // drop the picture would prove nothing.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", picture.string(), "-map", "0:a", "-map",
              "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", song.string()});
  ASSERT_EQ(streams(song), "mp3\npng");
  use_logging_ffmpeg();
  const struct {
    std::string target;
    std::string extension;
    std::string streams;
  } cases[] = {
      {"AAC", ".m4a", "aac"}, {"ALAC", ".m4a", "alac"}, {"OGG", ".ogg", "vorbis"},
      {"MP3", ".mp3", "mp3\npng"}, {"FLAC", ".flac", "flac\npng"},
  };
  for (const auto& c : cases) {
    const fs::path folder = out() / c.target;
    auto done = convert({song.string()}, c.target, std::nullopt, folder.string());
    ASSERT_TRUE(done) << done.error();
    // A file that fails still gives a valid Result, so the count is checked before its output is
    // opened.
    ASSERT_EQ(done->success_count, 1u) << c.target << ": " << (done->errors.empty() ? "" : done->errors[0]);
    EXPECT_EQ(streams(folder / ("tagged" + c.extension)), c.streams) << c.target;
  }
}

TEST(AudioBatchPieces, ProgressShare) {
  media_test::EventRecorder recorder;
  const auto emit = recorder.emitter();
  const auto reader = audio_convert::forward_ffmpeg_progress(emit, "a.wav", 2, 3, 60);
  // With a duration of 60 seconds, 30000000 microseconds give 30 / 60 = 0.5. 59.99 seconds give
  // 0.9998 and two minutes give 2.0, both cut to 0.99. The negative time and "progress=end" send
  // nothing, which leaves three events from five lines.
  for (const char* line : {"out_time_us=30000000", "out_time=00:00:59.990000", "out_time_ms=-5", "progress=end",
                           "out_time=00:02:00.000000"}) {
    reader(line);
  }
  const auto sent = recorder.payloads("convert-progress");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], nlohmann::json::parse(
                         R"({"file_name":"a.wav","current":2,"total":3,"progress":0.5,"status":"converting"})"));
  EXPECT_DOUBLE_EQ(sent[1]["progress"].get<double>(), 0.99);
  EXPECT_DOUBLE_EQ(sent[2]["progress"].get<double>(), 0.99);
}

}  // namespace
