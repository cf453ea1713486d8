// extract_audio against Debian's ffmpeg (a video with two sine tracks told
// apart by their sample rates) and stand-in scripts for failures, hangs and
// the argument list; the events it sends and what it leaves in the folder.
#include "native_runtime/media/audio/audio_extract.h"

#include <unistd.h>

#include <future>
#include <regex>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/event_recorder.h"
#include "native_runtime/media/media_test_support.h"
#include "support/eventually.h"

namespace {

using namespace media_test;
namespace audio = native_runtime::media::audio;
namespace conversion = native_runtime::core::conversion;

// Runs extraction against a real, logging or scripted ffmpeg and checks the returned result, the
// recorded events and the files left behind. The fixture fixes the output folder and collects
// events, so a test picks an ffmpeg, calls extract() and reads back what happened. One extraction
// runs ffmpeg twice, first to probe the input and then with -progress to write the audio, and the
// scripts tell the two runs apart by that option. The busy flag, child pid and stop request are
// shared by the whole process, so the tests also check that a finished run resets them.
std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> names;
  // Iterating a missing folder would throw, so it counts as holding no hidden names; an empty
  // answer does not prove that the folder exists.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

class AudioExtract : public MediaHome {
 protected:
  AudioExtract() { fs::create_directories(out()); }

  fs::path out() const { return documents() / "out"; }

  // trip.mkv: 3 s of picture and two sine tracks, 44.1 kHz then 22.05 kHz.
  fs::path trip() {
    const fs::path video = documents() / "trip.mkv";
    // Encoded once per test home; later calls in the same test reuse the file.
    if (!fs::exists(video)) {
      // The order of the -map options numbers the tracks: 0:a:0 is the 44100 Hz tone and 0:a:1 the
      // 22050 Hz one, so the sample rate of a result shows which track was taken.
      run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=3", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi", "-i",
                  "sine=frequency=1000:sample_rate=22050:duration=3", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", video.string()});
    }
    return video;
  }

  // A script that logs each call and then runs the real ffmpeg.
  fs::path use_logging_ffmpeg() {
    // exec puts ffmpeg in the shell's place under the same pid, so signals and the exit status are
    // ffmpeg's own. The quoted "$@" keeps an argument with spaces in one piece.
    use_fake_ffmpeg(logging_body(log(), "exec " + std::string(kRealFfmpeg) + " \"$@\""));
    return log();
  }
  fs::path log() const { return root() / "ffmpeg.log"; }

  // Tracks count from 0 among the audio streams only; without a track the first one is taken.
  base::Result<std::string> extract(const std::string& input, std::string target,
                                    std::optional<std::uint64_t> track = std::nullopt) {
    return audio::extract_audio(runtime_, env(), locator(), events_.emitter(),
                                {input, out().string(), std::move(target), track});
  }

  std::vector<nlohmann::json> progress() const { return events_.payloads("audio-extract-progress"); }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& each : progress()) out.push_back(each["status"]);
    return out;
  }

  base::Runtime runtime_{2};
  EventRecorder events_;
};

TEST_F(AudioExtract, SecondTrackToFlac) {
  const fs::path video = trip();
  use_logging_ffmpeg();
  // Blanks and mixed case in the target are accepted, and track 1 is the second tone.
  auto published = extract(video.string(), " Flac ", 1);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, (out() / "trip_audio.flac").string());
  // ffprobe prints fields in its own order, not the requested one, so the codec name comes before
  // the type. 22050 proves that the second track was used.
  EXPECT_EQ(ffprobe(*published, {"-show_entries", "stream=codec_type,codec_name,sample_rate", "-of", "csv=p=0"}),
            "flac,audio,22050");

  const auto calls = logged_calls(log());
  // The probe names no output, which makes the real ffmpeg exit with an error, yet the extraction
  // goes on: the probe's exit status must not end the run.
  ASSERT_EQ(calls.size(), 2u);
  // ffmpeg applies options to the next file named, so both whitelists have to stand before -i to
  // restrict the input.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-hide_banner", "-protocol_whitelist", "file", "-format_whitelist",
                                                "mov,matroska,avi,asf,flv,mpegts", "-i", video.string()}));
  // 17 fixed arguments and then the work file, whose name changes from run to run and is matched
  // separately below.
  ASSERT_EQ(calls[1].size(), 18u);
  const std::vector<std::string> head(calls[1].begin(), calls[1].end() - 1);
  EXPECT_EQ(head,
            (std::vector<std::string>{"-y", "-protocol_whitelist", "file", "-format_whitelist",
                                      "mov,matroska,avi,asf,flv,mpegts", "-i", video.string(), "-vn", "-map", "0:a:1",
                                      "-c:a", "flac", "-compression_level", "5", "-progress", "pipe:1", "-nostats"}));
  // The folder is escaped because a temporary path may hold characters with a meaning in a regex.
  // The leading dot lets hidden_names find leftovers, and the extension matters because no -f
  // option tells ffmpeg the container.
  const std::regex work(std::regex_replace(out().string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                        "/\\.plovarix-audio-extract-" + std::to_string(::getpid()) + "-[0-9]+-[0-9]+\\.flac");
  EXPECT_TRUE(std::regex_match(calls[1].back(), work)) << calls[1].back();

  // Events: probe, prepare, extract ..., publish, done, in this order.
  const auto sent = events_.events();
  // Stops here if events are missing, since the indexes below need them; with exactly 5 events the
  // loop checks only index 2.
  ASSERT_GE(sent.size(), 5u);
  // Compares the raw text, which pins the key order and the "0.0" form; the parsed comparisons
  // below would miss a change in either.
  EXPECT_EQ(sent.front().text, R"({"progress":0.0,"status":"probe"})");
  EXPECT_EQ(sent[1].payload, nlohmann::json::parse(R"({"progress":0.05,"status":"prepare"})"));
  for (std::size_t i = 2; i + 2 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].payload["status"], "extract");
    EXPECT_GE(sent[i].payload["progress"].get<double>(), 0.05);
    EXPECT_LE(sent[i].payload["progress"].get<double>(), 0.95);
  }
  EXPECT_EQ(sent[sent.size() - 2].payload, nlohmann::json::parse(R"({"progress":0.97,"status":"publish"})"));
  EXPECT_EQ(sent.back().payload, nlohmann::json::parse(R"({"progress":1.0,"status":"done"})"));
  EXPECT_GT(sent.size(), 5u) << "at least one extract event";
  for (const auto& event : sent) EXPECT_EQ(event.name, "audio-extract-progress");

  const std::string first = test_support::read_text(*published);
  // The name is already taken by the first result, so the second gets "_1" and the first must keep
  // its bytes.
  auto again = extract(video.string(), "FLAC", 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (out() / "trip_audio_1.flac").string());
  EXPECT_EQ(test_support::read_text(*published), first);
  EXPECT_TRUE(hidden_names(out()).empty());
}

TEST_F(AudioExtract, TargetsAndTracks) {
  const fs::path video = trip();
  use_logging_ffmpeg();
  auto mp3 = extract(video.string(), "mp3 ");
  ASSERT_TRUE(mp3) << mp3.error();
  EXPECT_EQ(ffprobe(*mp3, {"-show_entries", "stream=codec_name,sample_rate", "-of", "csv=p=0"}), "mp3,44100");
  auto ogg = extract(video.string(), "Ogg");
  ASSERT_TRUE(ogg) << ogg.error();
  EXPECT_EQ(fs::path(*ogg).filename(), "trip_audio.ogg");

  // Drops the events of the two successful runs, so that the empty list below shows that refused
  // arguments send none.
  events_.clear();
  for (const char* target : {"m4a", "alac", "mp4", ""}) {
    EXPECT_EQ(extract(video.string(), target).error(), "audio-extract:invalid-target-format") << target;
  }
  // 32 is refused as an argument, while 31 below passes that check and fails only because the file
  // has no such stream: the accepted range ends at 31.
  EXPECT_EQ(extract(video.string(), "mp3", 32).error(), "audio-extract:invalid-track");
  EXPECT_TRUE(events_.events().empty());

  // Starts a new log, so the two calls counted below belong to this run alone.
  fs::remove(log());
  EXPECT_EQ(extract(video.string(), "wav", 31).error(), "audio-extract:no-audio-track");
  const auto calls = logged_calls(log());
  ASSERT_EQ(calls.size(), 2u);
  // Index 9 is the value after -map in the extraction's arguments.
  EXPECT_EQ(calls[1][9], "0:a:31");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"probe", "prepare", "failed"}));
  EXPECT_EQ(progress().back()["progress"], 1.0);
  EXPECT_TRUE(hidden_names(out()).empty());
  EXPECT_FALSE(fs::exists(out() / "trip_audio.wav"));

  // The track is checked before ffmpeg is looked for.
  use_ffmpeg(root() / "missing" / "ffmpeg");
  EXPECT_EQ(extract(video.string(), "mp3", 40).error(), "audio-extract:invalid-track");
  EXPECT_EQ(extract(video.string(), "mp3").error(),
            "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
  // Neither a refusal nor a failed run may leave the flag set, or later conversions would be
  // turned away.
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
}

TEST_F(AudioExtract, FailuresOfFfmpeg) {
  const fs::path video = documents() / "v.mp4";
  test_support::write_text(video, "not really a video");
  // The first three scripts let the probe pass and fail only the run with -progress. Two different
  // ffmpeg messages mean a missing track, and other text gives the general code. The last script
  // exits with 0 but writes no audio, so a clean exit alone does not count as success.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"case \"$*\" in *-progress*) echo 'Output file #0 does not contain any stream' >&2; exit 1;; esac", "audio-extract:no-audio-track"},
      {"case \"$*\" in *-progress*) echo 'Stream map 0:a:0 matches no streams.' >&2; exit 1;; esac", "audio-extract:no-audio-track"},
      {"case \"$*\" in *-progress*) echo boom >&2; exit 1;; esac", "audio-extract:failed"},
      {"exit 0", "audio-extract:failed"},
  };
  for (const auto& c : cases) {
    use_fake_ffmpeg(c.body);
    events_.clear();
    EXPECT_EQ(extract(video.string(), "mp3").error(), c.error) << c.body;
    // back() on an empty list is undefined, so the test must stop here if nothing was sent.
    ASSERT_FALSE(progress().empty());
    EXPECT_EQ(progress().back(), nlohmann::json::parse(R"({"progress":1.0,"status":"failed"})"));
    EXPECT_TRUE(hidden_names(out()).empty()) << c.body;
    EXPECT_TRUE(fs::is_empty(out()));
  }
  // Without a duration every extract event is 0.05.
  use_fake_ffmpeg("case \"$*\" in *-progress*) echo out_time_us=900000; echo out_time=00:00:02.000000; "
                  "printf data > \"$(eval echo \\${$#})\";; esac");
  // The script reports time in two forms, each giving one extract event, and writes a few bytes to
  // its last argument, the work file, so that there is something to publish.
  events_.clear();
  ASSERT_TRUE(extract(video.string(), "mp3"));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"probe", "prepare", "extract", "extract", "publish", "done"}));
  EXPECT_EQ(progress()[2]["progress"], 0.05);
  EXPECT_EQ(progress()[3]["progress"], 0.05);
}

TEST_F(AudioExtract, CancelEndsTheRunAndTheBusyGuardRefuses) {
  const fs::path video = documents() / "long.mp4";
  test_support::write_text(video, "stand-in");
  // The probe reports 60 s and the extraction 30 s before it hangs, so progress is 0.05 + 30/60 =
  // 0.55.
  use_fake_ffmpeg(
      "case \"$*\" in *-progress*) echo out_time_us=30000000; sleep 60;; "
      "*) echo '  Duration: 00:01:00.00, start: 0' >&2;; esac");
  // extract() blocks until ffmpeg ends, so it needs its own thread. The future's destructor waits
  // for that thread, so a failed assertion below still waits for the run to end.
  auto running = std::async(std::launch::async, [&] { return extract(video.string(), "mp3"); });
  // The third event comes from the extraction's own output, so by then its child is running and
  // the busy guard is held.
  ASSERT_TRUE(test_support::eventually([&] { return statuses().size() >= 3; }));
  EXPECT_EQ(progress()[2]["status"], "extract");
  EXPECT_NEAR(progress()[2]["progress"].get<double>(), 0.55, 1e-9);
  // Meanwhile every other conversion is refused, with no event.
  EXPECT_EQ(extract(video.string(), "mp3").error(), "Another file conversion is already in progress");
  EXPECT_EQ(statuses().size(), 3u);

  native_runtime::core::conversion::kill_tracked_child_processes();
  // Well below the script's 60 s sleep, so being ready in time shows that the child was killed and
  // did not simply finish.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "audio-extract:cancelled");
  EXPECT_EQ(progress().back(), nlohmann::json::parse(R"({"progress":1.0,"status":"cancelled"})"));
  EXPECT_TRUE(hidden_names(out()).empty());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  EXPECT_FALSE(conversion::conversion_stop_requested());

  // Getting the guard shows that the cancelled run released it. Held here with no ffmpeg running,
  // it shows that the guard itself causes the refusal.
  auto guard = conversion::begin_conversion();
  ASSERT_TRUE(guard);
  events_.clear();
  EXPECT_EQ(extract(video.string(), "mp3").error(), "Another file conversion is already in progress");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(AudioExtract, AHangingProbeIsCancelledToo) {
  const fs::path video = documents() / "hang.mp4";
  test_support::write_text(video, "stand-in");
  use_fake_ffmpeg("sleep 60");
  auto running = std::async(std::launch::async, [&] { return extract(video.string(), "mp3"); });
  // A hanging probe sends nothing after its first event, so the tracked pid is the sign that there
  // is a child to kill.
  ASSERT_TRUE(test_support::eventually([&] { return conversion::CONVERSION_CHILD_PID.load() != 0; }));
  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "audio-extract:cancelled");
  // No "prepare" appears: a cancelled probe ends the run at once and is not taken for a file
  // without a duration.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"probe", "cancelled"}));
}

TEST(AudioExtractPieces, TargetsAndProgress) {
  EXPECT_EQ(audio::normalize_audio_extract_target(" flac ").value(), "FLAC");
  EXPECT_EQ(audio::normalize_audio_extract_target("oGg").value(), "OGG");
  EXPECT_EQ(audio::normalize_audio_extract_target("alac").error(), "audio-extract:invalid-target-format");
  // The share done is added to 0.05 and capped at 0.95: 5/10 gives 0.55, and 9.5/10 would give 1.0
  // but stays at 0.95, below the values sent for publish and done.
  EXPECT_DOUBLE_EQ(audio::audio_extract_progress(5, 10), 0.55);
  EXPECT_DOUBLE_EQ(audio::audio_extract_progress(9.5, 10), 0.95);
  EXPECT_DOUBLE_EQ(audio::audio_extract_progress(-1, 10), 0.05);
  // A zero duration gives the lower bound instead of a division by zero.
  EXPECT_DOUBLE_EQ(audio::audio_extract_progress(3, 0), 0.05);

  EventRecorder recorder;
  // Sending clamps to 0..1, a wider range than the calculation above, so 7 becomes 1.0 and -1
  // becomes 0.0.
  audio::emit_audio_extract_progress(recorder.emitter(), "x", 7);
  audio::emit_audio_extract_progress(recorder.emitter(), "y", -1);
  const auto sent = recorder.events();
  EXPECT_EQ(sent[0].text, R"({"progress":1.0,"status":"x"})");
  EXPECT_EQ(sent[1].text, R"({"progress":0.0,"status":"y"})");
}

}  // namespace
