// trim_audio: the stream copy and its arguments, the MP3 fallback, both
// attempts failing, the selection, size and length limits, and a cancel.
#include "native_runtime/media/audio_clip/audio_clip.h"

#include <unistd.h>

#include <future>

#include "audio_fixtures.h"
#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "support/eventually.h"

namespace {

using namespace audio_test;
namespace audio_clip = native_runtime::media::audio_clip;
namespace conversion = native_runtime::core::conversion;

class AudioTrim : public AudioHome {
 protected:
  base::Result<audio_clip::AudioClipResult> trim(const fs::path& input, double start, double end) {
    return audio_clip::trim_audio(runtime_, env(), locator(), {input.string(), out().string(), start, end});
  }
  // A stand-in whose probe reports `duration` and whose runs write a byte
  // to their last argument.
  void use_reporting_ffmpeg(const std::string& duration, const std::string& run = "printf x > \"$last\"") {
    // The `for last` loop walks the arguments and leaves the final one, the output file, in $last.
    // A probe is known by its first argument, -hide_banner. It prints its Duration line to stderr
    // and exits 1, as ffmpeg does when given an input but no output, so the caller must use the
    // duration in spite of the exit code. Attempts start with -y and fall through to `run`.
    use_fake_ffmpeg(logging_body(log(), "for last; do :; done\ncase \"$1\" in -hide_banner) echo '  Duration: " +
                                            duration + ", start: 0' >&2; exit 1;; esac\n" + run));
  }
  base::Runtime runtime_{2};
};

TEST_F(AudioTrim, StreamCopyOfAWav) {
  const fs::path song = sine("song.wav", 60);
  use_logging_ffmpeg();
  // A selection may run slightly past the probed end: 60.04 on a 60 second song passes and reaches
  // -t unchanged, while 60.06 below is refused.
  auto clip = trim(song, 0, 60.04);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_TRUE(clip->success);
  EXPECT_EQ(clip->output_path, (out() / "song_clip.wav").string());
  EXPECT_EQ(clip->error, std::nullopt);
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].size(), 14u);
  EXPECT_EQ(std::vector<std::string>(seen[1].begin(), seen[1].end() - 1),
            (std::vector<std::string>{"-y", "-protocol_whitelist", "file", "-format_whitelist",
                                      "mov,asf,mp3,aac,wav,ogg,flac", "-i", song.string(), "-ss", "0", "-t", "60.04",
                                      "-c", "copy"}));
  EXPECT_TRUE(seen[1].back().ends_with(".wav"));
  EXPECT_EQ(streams(out() / "song_clip.wav"), "pcm_s16le");
  EXPECT_TRUE(hidden(out()).empty());

  const struct {
    double start, end;
  } refused[] = {{0, 60.06}, {60, 61}, {5, 5}, {-1, 3}, {7, 3}};
  for (const auto& c : refused) {
    EXPECT_EQ(trim(song, c.start, c.end).error(), "audio-clip:invalid-selection") << c.start << " " << c.end;
  }
  // The last two are refused before any ffmpeg run.
  fs::remove(log());
  EXPECT_EQ(trim(song, -1, 3).error(), "audio-clip:invalid-selection");
  EXPECT_EQ(trim(song, 7, 3).error(), "audio-clip:invalid-selection");
  // Comparisons with NaN are false, so range checks written as `start < 0` or `end <= start` would
  // let it through; it needs a refusal of its own.
  EXPECT_EQ(trim(song, std::nan(""), 3).error(), "audio-clip:invalid-selection");
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(AudioTrim, CopiesUnderTheLowerCasedExtensionThenNumbers) {
  const fs::path song = sine("song.MP3", 3, {"-c:a", "libmp3lame"});
  use_logging_ffmpeg();
  auto first = trim(song, 0.5, 1.5);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->output_path, (out() / "song_clip.mp3").string());
  // Index 8 is the value of -ss and index 10 that of -t, which is a length and not an end: 1.5 -
  // 0.5 = 1.
  EXPECT_EQ(calls().back()[8], "0.5");
  EXPECT_EQ(calls().back()[10], "1");
  auto second = trim(song, 0.5, 1.5);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->output_path, (out() / "song_clip_1.mp3").string());
}

// A FLAC clip's header states the clip's length, not the song's.
TEST_F(AudioTrim, AFlacClipKnowsItsOwnLength) {
  const fs::path song = sine("song.flac", 5, {"-c:a", "flac"});
  use_logging_ffmpeg();
  auto clip = trim(song, 1, 3);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->output_path, (out() / "song_clip.flac").string());
  EXPECT_EQ(streams(out() / "song_clip.flac"), "flac");
  const double length = std::stod(ffprobe(out() / "song_clip.flac", {"-show_entries", "format=duration", "-of", "csv=p=0"}));
  EXPECT_NEAR(length, 2.0, 0.1);
}

TEST_F(AudioTrim, AlacFallsBackToMp3) {
  // The container is forced with -f because ffmpeg picks it from the file name and has none for
  // .alac. The stream copy keeps that extension, so it fails for the same reason and the MP3
  // encode has to follow.
  const fs::path song = sine("x.alac", 2, {"-c:a", "alac", "-f", "mp4"});
  use_logging_ffmpeg();
  auto clip = trim(song, 0, 1);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_TRUE(clip->success);
  EXPECT_EQ(clip->output_path, (out() / "x_clip.mp3").string());
  EXPECT_EQ(streams(out() / "x_clip.mp3"), "mp3");
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].back().ends_with(".alac"));
  EXPECT_EQ(std::vector<std::string>(seen[2].begin(), seen[2].end() - 1),
            (std::vector<std::string>{"-y", "-protocol_whitelist", "file", "-format_whitelist",
                                      "mov,asf,mp3,aac,wav,ogg,flac", "-i", song.string(), "-ss", "0", "-t", "1",
                                      "-c:a", "libmp3lame", "-q:a", "2"}));
  EXPECT_TRUE(hidden(out()).empty());
}

TEST_F(AudioTrim, BothAttemptsFailing) {
  const fs::path song = documents() / "song.wav";
  test_support::write_text(song, "RIFF stand-in");
  use_reporting_ffmpeg("00:00:10.00", "echo boom >&2\nexit 1");
  auto clip = trim(song, 1, 2);
  // Failed attempts are not an error of the call: the Result holds a value whose success is false
  // and whose error is ffmpeg's own stderr text. The three calls are the probe, the copy and the
  // MP3 encode.
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_FALSE(clip->success);
  EXPECT_EQ(clip->output_path, "");
  EXPECT_EQ(clip->error, "boom");
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_TRUE(fs::is_empty(out()));
  // An empty output is a failed attempt too.
  use_reporting_ffmpeg("00:00:10.00", "exit 0");
  auto empty = trim(song, 1, 2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->error, "FFmpeg could not convert this audio file.");
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(AudioTrim, InputLimits) {
  const fs::path song = documents() / "song.wav";
  test_support::write_text(song, "RIFF stand-in");
  // One second over the limit: 20:01 is 1201 seconds and is refused, while exactly 1200 passes
  // below.
  use_reporting_ffmpeg("00:20:01.00");
  EXPECT_EQ(trim(song, 0, 1).error(), "audio-clip:audio-too-long");
  use_reporting_ffmpeg("00:20:00.00");
  auto passes = trim(song, 0, 1);
  ASSERT_TRUE(passes) << passes.error();
  EXPECT_TRUE(passes->success);
  use_reporting_ffmpeg("N/A");
  EXPECT_EQ(trim(song, 0, 1).error(), "audio-clip:invalid-input");

  use_reporting_ffmpeg("00:00:10.00");
  // 100 MiB exactly, then one byte more; the limit itself is still accepted. The files are sparse,
  // so they take up hardly any disk space.
  make_sparse(documents() / "limit.wav", 104'857'600);
  make_sparse(documents() / "over.wav", 104'857'601);
  // One byte over 10 GiB meets an earlier limit, shared with the converter, whose input-too-large
  // is turned into invalid-input as the mapping check below shows. Only the clip's own 100 MiB
  // limit reports input-too-large here.
  make_sparse(documents() / "huge.wav", 10'737'418'241);
  test_support::write_text(documents() / "voice.opus", "opus");
  EXPECT_TRUE(trim(documents() / "limit.wav", 0, 1));
  EXPECT_EQ(trim(documents() / "over.wav", 0, 1).error(), "audio-clip:input-too-large");
  EXPECT_EQ(trim(documents() / "huge.wav", 0, 1).error(), "audio-clip:invalid-input");
  EXPECT_EQ(trim(documents() / "voice.opus", 0, 1).error(), "audio-clip:invalid-input");
  EXPECT_EQ(audio_clip::audio_clip_invalid_input_error("audio-convert:input-too-large"), "audio-clip:invalid-input");

  EXPECT_EQ(audio_clip::trim_audio(runtime_, env(), locator(), {song.string(), "  ", 0, 1}).error(),
            "audio-clip:output-path");
  use_ffmpeg(root() / "missing" / "ffmpeg");
  EXPECT_EQ(trim(song, 0, 1).error(), "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
  // The missing ffmpeg is still configured, so getting the busy message shows that the guard is
  // tried before ffmpeg is looked up.
  auto guard = conversion::begin_conversion();
  ASSERT_TRUE(guard);
  EXPECT_EQ(trim(song, 0, 1).error(), "Another file conversion is already in progress");
}

TEST_F(AudioTrim, CancelDuringAnAttempt) {
  const fs::path song = documents() / "song.wav";
  test_support::write_text(song, "RIFF stand-in");
  use_reporting_ffmpeg("00:00:10.00", "sleep 60");
  auto running = std::async(std::launch::async, [&] { return trim(song, 1, 2); });
  // Two logged calls mean that the probe is over and the copy has begun; the pid shows there is a
  // child to kill. Killing earlier would test a cancelled probe instead.
  ASSERT_TRUE(test_support::eventually(
      [&] { return calls().size() == 2 && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  native_runtime::core::conversion::kill_tracked_child_processes();
  // The limit is well below the script's 60 second sleep, so a result in time can't come from the
  // sleep running out.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "audio-clip:cancelled");
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
}

TEST(AudioTrimPieces, TimesAreShortestDecimals) {
  EXPECT_EQ(audio_clip::clip_time_text(3), "3");
  EXPECT_EQ(audio_clip::clip_time_text(1.5), "1.5");
  // Default stream formatting would give 1e-07 here and 1e+21 for the last case; the text must be
  // plain digits without an exponent or padding zeros.
  EXPECT_EQ(audio_clip::clip_time_text(0.0000001), "0.0000001");
  EXPECT_EQ(audio_clip::clip_time_text(60.04), "60.04");
  EXPECT_EQ(audio_clip::clip_time_text(0), "0");
  EXPECT_EQ(audio_clip::clip_time_text(1e21), "1000000000000000000000");
}

}  // namespace
