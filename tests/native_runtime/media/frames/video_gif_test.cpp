// extract_video_gif: the GIF and its record, the filter and arguments, the
// defaults, the refusal table, the output cap, and the guard and cancel.
#include "native_runtime/media/frames/video_gif.h"

#include <future>

#include "frame_fixtures.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/audio/audio_extract.h"
#include "support/eventually.h"

namespace {

using namespace frame_test;
namespace frames = native_runtime::media::frames;
namespace conversion = native_runtime::core::conversion;

// Runs GIF extraction through the logging ffmpeg and checks the returned record, the filter graph,
// the events and the files left behind. The helper gif() builds the request, and the tests vary
// the stretch, settings, size cap or fake body. Bad settings are refused before any ffmpeg call, a
// stretch past the video's end after the probe, and an oversized result after the run. The last
// test holds a slow run open to see that another media command is refused meanwhile and that a
// cancel ends it.
class VideoGif : public FrameHome {
 protected:
  // Unset rate, width and quality go through as they are, so the command's own defaults apply. The
  // cap is a parameter so that a test can reach the limit with a tiny file.
  base::Result<frames::VideoGifOutcome> gif(const fs::path& input, std::uint64_t start, std::uint64_t end,
                                            std::optional<std::uint32_t> rate = std::nullopt,
                                            std::optional<std::uint32_t> width = std::nullopt,
                                            std::optional<std::string> quality = std::nullopt,
                                            std::uint64_t cap = frames::kMaxGifOutputBytes) {
    return frames::extract_video_gif(runtime_, env(), locator(), events_.emitter(),
                                     {input.string(), out().string(), start, end, rate, width, std::move(quality), cap});
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> found;
    for (const auto& event : events_.events()) {
      EXPECT_EQ(event.name, "video-gif-progress");
      found.push_back(event.text);
    }
    return found;
  }
};

TEST_F(VideoGif, HighPresetStretch) {
  const fs::path video = park();
  use_logging_ffmpeg();
  // The quality name is trimmed and lower-cased before it is looked up and reported.
  auto done = gif(video, 500, 2500, 10, 320, " High ");
  ASSERT_TRUE(done) << done.error();
  const fs::path published = out() / "park_clip_500-2500ms.gif";
  EXPECT_EQ(done->output_path, published.string());
  EXPECT_EQ(done->start_ms, 500u);
  EXPECT_EQ(done->end_ms, 2500u);
  EXPECT_EQ(done->duration_ms, 2000u);
  EXPECT_EQ(done->frame_rate, 10u);
  EXPECT_EQ(done->width, 320u);
  EXPECT_EQ(done->quality, "high");
  EXPECT_EQ(done->output_size, fs::file_size(published));

  // 19 predictable arguments plus the work file. The value after -t is a length, not an end time:
  // 2500 - 500 = 2000 ms gives 2.000.
  const auto args = calls().back();
  ASSERT_EQ(args.size(), 20u);
  // The quotes around min(320,iw) keep its comma from ending the scale filter. A height of -2
  // keeps the proportions and an even number, so 480x270 becomes 320x180. One branch of the split
  // builds the palette that the other is drawn with, and -loop 0 repeats the GIF without end.
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.end() - 1),
      (std::vector<std::string>{
          "-hide_banner", "-nostdin", "-y", "-protocol_whitelist", "file", "-format_whitelist",
          "mov,matroska,avi,asf,flv,mpegts", "-i", video.string(), "-ss", "0.500", "-t", "2.000", "-filter_complex",
          "fps=10,scale=w='min(320,iw)':h=-2:flags=lanczos,split[a][b];[a]palettegen=max_colors=256:"
          "stats_mode=diff[p];[b][p]paletteuse=dither=sierra2_4a:diff_mode=rectangle[out]",
          "-map", "[out]", "-loop", "0"}));
  EXPECT_TRUE(args.back().ends_with(".gif"));

  // identify prints one line for each GIF frame, so counting lines counts frames: 2 s at 10 fps is
  // 20, with one either way allowed.
  const std::string widths = identify(published, "%w\n");
  std::istringstream lines(widths);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line, "320");
  EXPECT_GE(count, 19);
  EXPECT_LE(count, 21);
  EXPECT_EQ(phases(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.05})",
                                                R"({"phase":"publish","progress":0.92})",
                                                R"({"phase":"complete","progress":1.0})"}));

  auto again = gif(video, 500, 2500, 10, 320, "high");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::path(again->output_path).filename(), "park_clip_500-2500ms_1.gif");
}

TEST_F(VideoGif, DefaultsAndANarrowSource) {
  const fs::path video = park();
  use_logging_ffmpeg();
  // The record reports the width asked for, 640, but min(640,iw) doesn't enlarge the 480-pixel
  // source, so the file itself is 480 wide.
  auto wide = gif(video, 0, 1000, 5, 640, "tiny");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->width, 640u);
  EXPECT_EQ(identify(wide->output_path, "%w\n").substr(0, 4), "480\n");

  auto plain = gif(video, 0, 1000);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->frame_rate, 12u);
  EXPECT_EQ(plain->width, 640u);
  EXPECT_EQ(plain->quality, "balanced");
  // Index 14 is the graph after -filter_complex. Against the high preset, balanced has 192 colours
  // instead of 256 and a Bayer dither.
  const std::string filter = calls().back()[14];
  EXPECT_EQ(filter,
            "fps=12,scale=w='min(640,iw)':h=-2:flags=lanczos,split[a][b];[a]palettegen=max_colors=192:"
            "stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle[out]");
  EXPECT_EQ(frames::default_gif_quality(), "balanced");
}

TEST_F(VideoGif, RefusalTable) {
  const fs::path video = park();
  use_logging_ffmpeg();
  const struct {
    std::uint64_t start, end;
    std::optional<std::uint32_t> rate, width;
    std::optional<std::string> quality;
    std::string error;
  } cases[] = {
      {1000, 1000, {}, {}, {}, "video-gif:invalid-range"},
      {0, 30'001, {}, {}, {}, "video-gif:invalid-range"},
      {86'390'000, 86'400'001, {}, {}, {}, "video-gif:invalid-range"},
      {0, 1000, 0, {}, {}, "video-gif:invalid-settings"},
      {0, 1000, 21, {}, {}, "video-gif:invalid-settings"},
      {0, 1000, {}, 159, {}, "video-gif:invalid-settings"},
      {0, 1000, {}, 1921, {}, "video-gif:invalid-settings"},
      {0, 1000, {}, {}, "medium", "video-gif:invalid-quality"},
      {0, 1000, {}, {}, "", "video-gif:invalid-quality"},
  };
  // Rows break one rule each. The third stretch is only 10,001 ms long, so it is its end past 24
  // hours that refuses it, not its length.
  for (const auto& c : cases) {
    EXPECT_EQ(gif(video, c.start, c.end, c.rate, c.width, c.quality).error(), c.error) << c.end;
  }
  EXPECT_TRUE(calls().empty());
  // The video lasts 4000 ms and 1 ms more is allowed, so 4002 is refused and 4001 accepted. The
  // accepted call also uses the highest rate and width, one below the refused 21 and 1921.
  EXPECT_EQ(gif(video, 3000, 4002).error(), "video-gif:timestamp-out-of-range");
  auto edge = gif(video, 3000, 4001, 20, 1920, "small");
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(fs::path(edge->output_path).filename(), "park_clip_3000-4001ms.gif");
  // These are the prepare, publish and complete events of the one accepted GIF; none of the
  // refusals sent any.
  EXPECT_TRUE(events_.events().size() == 3);
}

TEST_F(VideoGif, OutputCap) {
  const fs::path video = park();
  use_logging_ffmpeg("case \"$2\" in -nostdin) for last; do :; done; head -c 1000 /dev/zero > \"$last\";; esac");
  // The fake writes exactly 1000 bytes and the cap is inclusive: 1000 passes with a cap of 1000
  // and fails with 999.
  auto fits = gif(video, 0, 1000, {}, {}, {}, 1000);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->output_size, 1000u);
  events_.clear();
  EXPECT_EQ(gif(video, 0, 1000, {}, {}, {}, 999).error(), "video-gif:output-too-large");
  // Only the first GIF remains, so the oversized work file was removed. The size is checked before
  // the publish event, which is missing below.
  EXPECT_EQ(names(out()), (std::vector<std::string>{"park_clip_0-1000ms.gif"}));
  EXPECT_EQ(phases(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.05})"}));
}

TEST_F(VideoGif, GuardAndCancel) {
  const fs::path video = documents() / "long.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=60", "-c:v", "libx264", "-preset",
              "ultrafast", video.string()});
  // The GIF run reads its input at its own pace, so it lasts a minute.
  use_logging_ffmpeg("case \"$2\" in -nostdin) exec " + std::string(kRealFfmpeg) + " -re \"$@\";; esac\nexec " +
                     std::string(kRealFfmpeg) + " \"$@\"");
  // Because -ss stands after -i, ffmpeg reads and drops the first 30 s instead of jumping over
  // them. At the input's own pace that leaves ample time for the checks below.
  auto running = std::async(std::launch::async, [&] { return gif(video, 30'000, 60'000); });
  ASSERT_TRUE(test_support::eventually(
      [&] { return calls().size() == 2 && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  const std::uint32_t child = conversion::CONVERSION_CHILD_PID.load();

  // The guard is shared between commands, so audio extraction is refused while a GIF is being
  // made. A recorder of its own shows that it sent nothing. Busy flag, stop request and child pid
  // must still be those of the GIF run, or the cancel below would not reach it.
  EventRecorder other;
  auto refused = native_runtime::media::audio::extract_audio(runtime_, env(), locator(), other.emitter(),
                                                             {video.string(), out().string(), "mp3", std::nullopt});
  EXPECT_EQ(refused.error(), "Another file conversion is already in progress");
  EXPECT_TRUE(other.events().empty());
  EXPECT_TRUE(conversion::CONVERSION_BUSY.load());
  EXPECT_FALSE(conversion::conversion_stop_requested());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), child);

  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A killed child must be reported as cancelled, with its work file gone and the guard free
  // again.
  EXPECT_EQ(running.get().error(), "video-gif:cancelled");
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(phases(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.05})"}));
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
}

}  // namespace
