// The duration probe and the video probe: stand-in ffmpeg scripts for what
// the report says and how the child behaves, Debian's ffmpeg for real files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "media_test_support.h"
#include "native_runtime/media/duration_probe.h"
#include "native_runtime/media/video_probe.h"
#include "payload/write.h"

namespace {

using namespace media_test;
namespace media = native_runtime::media;

class DurationProbe : public MediaHome {};

const media::FfmpegInput kInput{"/in/x.mp4", "mov,matroska"};

TEST_F(DurationProbe, DurationOfAFailedRunStillCounts) {
  const fs::path log = root() / "args.log";
  // The script puts the report on stderr and noise on stdout, then exits with 1. The duration is
  // still taken: 1 minute and 2.50 seconds make 62.5.
  const fs::path fake = use_fake_ffmpeg("printf '%s\\n' \"$@\" > '" + log.string() +
                                        "'\necho '  Duration: 00:01:02.50, start: 0.0' >&2\necho noise\nexit 1");
  std::uint32_t seen_pid = 0;
  // The callback gets the pid of the started child; `seen_pid` begins at 0, so any other value
  // shows that it was called.
  const auto seconds = media::probe_media_duration(env(), fake, kInput, [&](std::uint32_t pid) { seen_pid = pid; });
  EXPECT_EQ(seconds, 62.5);
  EXPECT_GT(seen_pid, 0u);
  // This must be read before the next probe, which runs the same script and overwrites the log.
  EXPECT_EQ(test_support::read_text(log),
            "-hide_banner\n-protocol_whitelist\nfile\n-format_whitelist\nmov,matroska\n-i\n/in/x.mp4\n");
  EXPECT_EQ(media::probe_audio_duration(env(), fake, kInput), 62.5);
}

TEST_F(DurationProbe, EveryProblemIsNoValue) {
  // A program that cannot be started and a report without a readable duration give the same
  // answer, so callers cannot tell the two apart.
  EXPECT_EQ(media::probe_media_duration(env(), root() / "missing" / "ffmpeg", kInput), std::nullopt);
  const fs::path silent = use_fake_ffmpeg("echo '  Duration: N/A, bitrate: N/A' >&2");
  EXPECT_EQ(media::probe_media_duration(env(), silent, kInput), std::nullopt);
}

TEST_F(DurationProbe, ReportsLargerThanAPipeAreDrained) {
  // Both streams well past a pipe's buffer: a probe reading only one would stall.
  const fs::path loud = use_fake_ffmpeg(
      "head -c 300000 /dev/zero | tr '\\0' a\nhead -c 300000 /dev/zero | tr '\\0' '\\n' >&2\n"
      "echo '  Duration: 00:00:03.00,' >&2");
  EXPECT_EQ(media::probe_media_duration(env(), loud, kInput), 3.0);
}

class VideoProbe : public MediaHome {};

std::string json_of(const media::VideoInfo& info) { return payload::to_json(info); }

TEST_F(VideoProbe, TwoAudioTracksOfARealFile) {
  const fs::path video = documents() / "two.mkv";
  // Makes a two-second picture with two sound tracks: mono MP3 tagged as English, and stereo AAC
  // without a language tag.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=2", "-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-map", "0:v",
              "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a:0", "libmp3lame",
              "-ac:a:0", "1", "-metadata:s:a:0", "language=eng", "-c:a:1", "aac", "-ac:a:1", "2", video.string()});
  use_real_ffmpeg();
  auto info = media::probe_video(env(), locator(), video.string());
  ASSERT_TRUE(info) << info.error();
  // The second track's language is "LC" because the parser takes the first text in parentheses on
  // the stream's line. Without a language tag, that is the AAC profile ffmpeg prints after the
  // codec.
  EXPECT_EQ(json_of(*info), "{\"duration\":2.03,\"file_size\":" + std::to_string(fs::file_size(video)) +
                                ",\"audio_tracks\":[{\"index\":0,\"codec\":\"MP3\",\"language\":\"eng\",\"channels\":"
                                "\"mono\"},{\"index\":1,\"codec\":\"AAC\",\"language\":\"LC\",\"channels\":\"stereo\"}],"
                                "\"frame_rate\":30.0,\"width\":640,\"height\":360}");
}

TEST_F(VideoProbe, UnreadableContentsStillAnswer) {
  const fs::path bad = documents() / "bad.mp4";
  std::string noise(4096, '\0');
  // A fixed seed gives the same 4096 bytes on every run, so the outcome does not vary.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  test_support::write_text(bad, noise);
  use_real_ffmpeg();
  auto info = media::probe_video(env(), locator(), bad.string());
  ASSERT_TRUE(info) << info.error();
  // The size comes from the file itself and is right even here, while the values that ffmpeg would
  // have reported stay at zero or empty.
  EXPECT_EQ(json_of(*info),
            R"({"duration":0.0,"file_size":4096,"audio_tracks":[],"frame_rate":0.0,"width":0,"height":0})");
}

TEST_F(VideoProbe, ChecksComeFirstThenFfmpeg) {
  test_support::write_text(documents() / "song.mp3", "ID3");
  test_support::write_text(documents() / "clip.mp4", "bytes");
  use_real_ffmpeg();
  // ffmpeg is available here, so this error can only come from the check of the input. The second
  // half turns it around: an accepted file, but no ffmpeg.
  EXPECT_EQ(media::probe_video(env(), locator(), (documents() / "song.mp3").string()).error(),
            "audio-extract:invalid-input");
  home().set("PLOVARIX_FFMPEG_PATH", std::nullopt);
  // Without the reset the locator could still answer with the ffmpeg it found before. PATH leads
  // to an empty directory and the system candidates are empty, so nothing else can be found.
  locator().reset_cache();
  EXPECT_EQ(media::probe_video(env(), locator(), (documents() / "clip.mp4").string()).error(),
            native_runtime::dependencies::kFfmpegNotInstalled);
}

TEST_F(VideoProbe, ArgumentsAndAFailedStart) {
  const fs::path log = root() / "args.log";
  // The locator's version check passes; the probe run then finds the
  // program gone.
  const fs::path fake = use_fake_ffmpeg("printf '%s\\n' \"$@\" > '" + log.string() + "'");
  test_support::write_text(documents() / "clip.mp4", "bytes");
  ASSERT_TRUE(media::probe_video(env(), locator(), (documents() / "clip.mp4").string()));
  EXPECT_EQ(test_support::read_text(log),
            "-protocol_whitelist\nfile\n-format_whitelist\nmov,matroska,avi,asf,flv,mpegts\n-i\n" +
                (documents() / "clip.mp4").string() + "\n-hide_banner\n");

  ::chmod(fake.c_str(), 0644);
  auto failed = media::probe_video(env(), locator(), (documents() / "clip.mp4").string());
  ASSERT_FALSE(failed);
  // A program that has lost its execute right must show up as a failed start, not as ffmpeg
  // missing.
  EXPECT_TRUE(failed.error().starts_with("Failed to run ffmpeg: ")) << failed.error();
}

TEST(VideoReport, CannedReports) {
  const auto duration = [](std::string_view report) { return media::parse_video_report(report).duration; };
  // The first Duration line decides: its N/A gives 0, and the nine seconds on the next line are
  // not used.
  EXPECT_EQ(duration("  Duration: N/A, start: 0\n  Duration: 00:00:09.00, start: 0\n"), 0.0);
  // An unreadable part counts as zero, so 00:xx:10.00 is 10 seconds. A time with only two parts,
  // as in 00:01 below, is dropped whole.
  EXPECT_EQ(duration("  Duration: 00:xx:10.00, start: 0\n"), 10.0);
  EXPECT_EQ(duration("  Duration: 01:00:00.00,\n"), 3600.0);
  EXPECT_EQ(duration("  Duration: 00:01:02.50, start: 0\n"), 62.5);
  EXPECT_EQ(duration("  Duration: 00:01, start: 0\n"), 0.0);
  // Parts are not checked for range: -1 hour gives -3600, and "inf" seconds give an infinite
  // duration.
  EXPECT_EQ(duration("  Duration: -1:00:00,\n"), -3600.0);
  EXPECT_TRUE(std::isinf(duration("  Duration: 0:0:inf,\n")));
  EXPECT_EQ(duration("no report at all"), 0.0);

  const auto video = media::parse_video_report(
      "  Stream #0:0: Video: h264, yuv420p, 0x10, 1920x1080), 1280x720, 2x0, 24 fps\n"
      "  Stream #0:1: Video: h264, 640x360, 30 fps, 30 tbr\n");
  // 0x10 is passed over for its zero width and "1920x1080)" for the stray parenthesis, so 1280x720
  // is the first size that counts. The second stream replaces neither the size nor the rate.
  EXPECT_EQ(video.width, 1280u);
  EXPECT_EQ(video.height, 720u);
  EXPECT_EQ(video.frame_rate, 24.0);
  // Empty fields between commas are skipped, so 29.97 still belongs to FPS, whose case does not
  // matter; the tbr value is not used as a rate.
  const auto commas = media::parse_video_report("Stream #0:0: Video: h264, 1920x1080,,, 29.97,, FPS,, 30 tbr\n");
  EXPECT_EQ(commas.width, 1920u);
  EXPECT_EQ(commas.frame_rate, 29.97);
  const auto unreadable_rate = media::parse_video_report("Stream #0:0: Video: vp9, abc fps, 12 fps\n");
  EXPECT_EQ(unreadable_rate.frame_rate, 0.0);  // the first rate word decides
  // A line that does not describe a stream is ignored, even though it holds "Video:", a size and a
  // rate.
  const auto not_a_stream = media::parse_video_report("  Metadata: Video: 800x600, 25 fps\n");
  EXPECT_EQ(not_a_stream.width, 0u);
  EXPECT_EQ(not_a_stream.frame_rate, 0.0);

  const auto audio = media::parse_video_report(
      "  Stream #0:1: Audio: eac3, 48000 Hz, 5.1(side), fltp\n"
      "  Stream #0:2: Audio: pcm_s16le, 44100 Hz, 7.1\n"
      "  Stream #0:3: Audio: mp2, 44100 Hz, quad\n"
      "  Stream #0:4: Audio: ) opus (x, 48000 Hz, stereo\n"
      "  Stream #0:5(jpn: Audio: vorbis\n"
      "  Stream #0:6: Audio: flac, mono\n"
      "  Stream #0:7: Video: h264, 320x240\n");
  // The index counts audio tracks from 0, not ffmpeg's stream numbers. The language runs from the
  // first "(" to the first ")": "5.1(side)" gives "side", an unclosed "(jpn" takes the rest of the
  // line, and a ")" that comes before the "(" gives "default". Unlisted codecs such as mp2 and
  // layouts such as quad become unknown.
  const std::string expected_tracks =
      R"([{"index":0,"codec":"AC3","language":"side","channels":"5.1"},)"
      R"({"index":1,"codec":"PCM","language":"default","channels":"7.1"},)"
      R"({"index":2,"codec":"Unknown","language":"default","channels":"unknown"},)"
      R"({"index":3,"codec":"Opus","language":"default","channels":"stereo"},)"
      R"({"index":4,"codec":"Vorbis","language":"jpn: Audio: vorbis","channels":"unknown"},)"
      R"({"index":5,"codec":"FLAC","language":"default","channels":"mono"}])";
  EXPECT_EQ(payload::to_json(audio.audio_tracks), expected_tracks);
  EXPECT_EQ(audio.width, 320u);
}

TEST(VideoReport, NumbersThatAreNotFiniteAreWrittenAsNull) {
  media::VideoInfo info;
  // JSON has no notation for infinity or NaN, so writing them as numbers would make the whole text
  // unreadable. An infinite duration can really occur, as the "0:0:inf" report above shows.
  info.duration = std::numeric_limits<double>::infinity();
  info.frame_rate = std::nan("");
  EXPECT_EQ(payload::to_json(info),
            R"({"duration":null,"file_size":0,"audio_tracks":[],"frame_rate":null,"width":0,"height":0})");
}

}  // namespace
