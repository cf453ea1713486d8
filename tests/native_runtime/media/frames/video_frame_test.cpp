// extract_video_frame: the published PNG and JPEG, the argument list, the
// events, the refusals, failed and cancelled runs.
#include "native_runtime/media/frames/video_frame.h"

#include <future>

#include "frame_fixtures.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "support/eventually.h"

namespace {

using namespace frame_test;
namespace frames = native_runtime::media::frames;
namespace conversion = native_runtime::core::conversion;

// Runs frame extraction on a 4 s video through a fake ffmpeg that logs each call and, unless a
// test gives it another body, hands over to the real one. The helper frame() starts the command
// with the fixture's runtime and event recorder; the tests then read the outcome, the logged
// arguments, the events and the names left in the output folder. A successful extraction makes two
// calls, a probe and then the run that writes a work file. Log and recorder grow during a test, so
// they are cleared before a fresh count.
class VideoFrame : public FrameHome {
 protected:
  base::Result<frames::VideoFrameOutcome> frame(const fs::path& input, std::uint64_t ms, std::string format,
                                                std::string folder = {}) {
    return frames::extract_video_frame(runtime_, env(), locator(), events_.emitter(),
                                       {input.string(), folder.empty() ? out().string() : folder, ms,
                                        std::move(format)});
  }
  // Gives the payloads as sent, so key order and number form, such as 1.0, count in a comparison.
  std::vector<std::string> texts() const {
    std::vector<std::string> found;
    for (const auto& event : events_.events()) {
      EXPECT_EQ(event.name, "video-frame-progress");
      found.push_back(event.text);
    }
    return found;
  }
};

TEST_F(VideoFrame, PngAtATimeWithItsArgumentsAndEvents) {
  const fs::path video = park();
  use_logging_ffmpeg();
  auto done = frame(video, 2250, "png");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->output_path, (out() / "park_frame_2250ms.png").string());
  EXPECT_EQ(done->timestamp_ms, 2250u);
  EXPECT_EQ(done->format, "png");
  EXPECT_EQ(identify(done->output_path, "%m %wx%h"), "PNG 480x270");

  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  // ffmpeg may read it only as one of the accepted containers, from the file.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"-hide_banner", "-protocol_whitelist", "file", "-format_whitelist",
                                               "mov,matroska,avi,asf,flv,mpegts", "-i", video.string()}));
  // 17 predictable arguments plus the work file, whose name differs from run to run and is
  // therefore checked by its start and ending.
  ASSERT_EQ(seen[1].size(), 18u);
  EXPECT_EQ(std::vector<std::string>(seen[1].begin(), seen[1].end() - 1),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-protocol_whitelist", "file",
                                      "-format_whitelist", "mov,matroska,avi,asf,flv,mpegts", "-i", video.string(),
                                      "-ss", "2.250", "-map", "0:v:0", "-frames:v", "1", "-c:v", "png"}));
  const std::string work = seen[1].back();
  // The command runs inside the test process, so the id in the name is the test's own.
  EXPECT_TRUE(work.starts_with((out() / ".plovarix-audio-extract-").string() + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(work.ends_with(".png"));
  EXPECT_EQ(texts(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.1})",
                                               R"({"phase":"publish","progress":0.9})",
                                               R"({"phase":"complete","progress":1.0})"}));

  // A second run at the same time must not overwrite the first file: it takes the suffix _1, and
  // the first file keeps its bytes.
  const std::string first = test_support::read_text(out() / "park_frame_2250ms.png");
  auto again = frame(video, 2250, "png");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->output_path, (out() / "park_frame_2250ms_1.png").string());
  EXPECT_EQ(test_support::read_text(out() / "park_frame_2250ms.png"), first);
  EXPECT_EQ(names(out()), (std::vector<std::string>{"park_frame_2250ms.png", "park_frame_2250ms_1.png"}));
}

TEST_F(VideoFrame, ArgumentTable) {
  const fs::path video = park();
  use_logging_ffmpeg();
  // The format is trimmed and lower-cased, and jpeg becomes jpg in both the outcome and the file
  // name. At 25 fps frames are 40 ms apart, so the last of the 100 frames, number 99 from zero, is
  // at 3960 ms.
  auto jpeg = frame(video, 3960, " Jpeg ");
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->output_path, (out() / "park_frame_3960ms.jpg").string());
  EXPECT_EQ(jpeg->format, "jpg");
  EXPECT_EQ(identify(jpeg->output_path, "%m"), "JPEG");
  const auto jpeg_args = calls().back();
  // Indexes 15 and 16 hold -c:v png in a PNG run; a JPEG run passes its quality there.
  EXPECT_EQ(jpeg_args[15], "-q:v");
  EXPECT_EQ(jpeg_args[16], "2");

  // Inside the probed length plus 1 ms, but no frame there.
  events_.clear();
  EXPECT_EQ(frame(video, 4001, "png").error(), "video-frame:engine-failed");
  EXPECT_EQ(texts(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.1})"}));
  EXPECT_EQ(names(out()), (std::vector<std::string>{"park_frame_3960ms.jpg"}));

  // Removing the log makes the next count cover one call alone. 4002 is past 4000 + 1, so the
  // refusal comes after the probe and before any run.
  fs::remove(log());
  EXPECT_EQ(frame(video, 4002, "png").error(), "video-frame:timestamp-out-of-range");
  EXPECT_EQ(calls().size(), 1u);  // the probe only
  fs::remove(log());
  // 86,400,000 ms is 24 hours, the last time accepted. One more, or an unknown format, is refused
  // before even the probe, so the log stays empty.
  EXPECT_EQ(frame(video, 86'400'001, "png").error(), "video-frame:invalid-timestamp");
  EXPECT_EQ(frame(video, 0, "gif").error(), "video-frame:invalid-format");
  EXPECT_EQ(frame(video, 0, "").error(), "video-frame:invalid-format");
  EXPECT_TRUE(calls().empty());

  // No duration from the probe: any time up to 24 hours is tried.
  use_logging_ffmpeg("case \"$1\" in -hide_banner) for last; do :; done; [ \"$2\" = -nostdin ] && printf png > \"$last\";; esac");
  // The fake prints nothing for the probe and writes three bytes to the last argument of the run.
  // Milliseconds reach ffmpeg as seconds with three decimals, so 86400000 becomes 86400.000.
  auto late = frame(video, 86'400'000, "png");
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(fs::path(late->output_path).filename(), "park_frame_86400000ms.png");
  EXPECT_EQ(calls().back()[10], "86400.000");
}

TEST_F(VideoFrame, FailedRunsLeaveNoWorkFile) {
  const fs::path video = park();
  // The first body exits 0 without writing a frame, so the exit status alone must not count as
  // success. The second fails the run only: -nostdin is the second argument of a run but not of a
  // probe, which is how the fakes tell them apart.
  for (const char* run : {"exit 0", "case \"$2\" in -nostdin) exit 1;; esac"}) {
    use_logging_ffmpeg(run);
    EXPECT_EQ(frame(video, 100, "png").error(), "video-frame:engine-failed") << run;
    EXPECT_TRUE(fs::is_empty(out())) << run;
  }
  // The link's target is a good video, so it is refused for being a link. Input and folder checks
  // answer with audio-extract codes even for this command.
  fs::create_symlink(video, documents() / "link.mp4");
  EXPECT_EQ(frame(documents() / "link.mp4", 100, "png").error(), "audio-extract:invalid-input");
  EXPECT_EQ(frame(video, 100, "png", (home().outside() / "x").string()).error(), "audio-extract:output-path");
}

TEST_F(VideoFrame, CancelEndsASleepingRun) {
  const fs::path video = park();
  use_logging_ffmpeg("case \"$2\" in -nostdin) sleep 60;; esac");
  // The future's destructor waits for the task, so a failed ASSERT below can't destroy the fixture
  // while the call still uses it.
  auto running = std::async(std::launch::async, [&] { return frame(video, 100, "png"); });
  // The second logged call shows that the run has begun, and a nonzero pid that there is a child
  // to kill. Killing before both hold could miss it.
  ASSERT_TRUE(test_support::eventually(
      [&] { return calls().size() == 2 && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  // The refused call sends no event, or the list checked at the end would hold more than one
  // prepare.
  EXPECT_EQ(frame(video, 200, "png").error(), "Another file conversion is already in progress");
  native_runtime::core::conversion::kill_tracked_child_processes();
  // The limit of 20 s is well under the 60 s sleep, so a run that merely sleeps to its end fails
  // here.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "video-frame:cancelled");
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(texts(), (std::vector<std::string>{R"({"phase":"prepare","progress":0.1})"}));
  // The guard must be released after a cancel too, or later conversions in this process would be
  // refused.
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
}

}  // namespace
