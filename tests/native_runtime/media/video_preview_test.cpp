// Preview clips and frames: Debian's ffmpeg behind a wrapper that logs each
// run's arguments, and stand-in scripts for the engine's paths.
#include "native_runtime/media/video_preview.h"

#include <algorithm>
#include <future>
#include <sstream>

#include "media_test_support.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/preview_engine.h"
#include "payload/base64.h"
#include "payload/write.h"
#include "support/eventually.h"

namespace {

using namespace media_test;
namespace media = native_runtime::media;

// Each run's arguments, one per line, after a line "--".
std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(test_support::read_text(log));
  for (std::string line; std::getline(in, line);) {
    // A separator opens a new run and the lines after it belong to that run. Lines before the
    // first separator are dropped, as there is no run to hold them.
    if (line == "--") {
      runs.emplace_back();
    } else if (!runs.empty()) {
      runs.back().push_back(line);
    }
  }
  return runs;
}

// Checks and removes the data URL prefix, then decodes the rest. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value; on failure it returns an empty string, and
// the callers' checks of the content then fail as well.
std::string decoded(std::string_view url, std::string_view prefix) {
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  if (!url.starts_with(prefix)) return {};
  auto bytes = payload::decode_base64_standard(url.substr(prefix.size()));
  EXPECT_TRUE(bytes) << "not canonical padded Base64";
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The result is -1 for an absent word. Callers read the element at position + 1, so a missing
// option makes them compare the first argument and fail, instead of reading outside the vector.
std::ptrdiff_t position(const std::vector<std::string>& args, std::string_view word) {
  const auto at = std::find(args.begin(), args.end(), word);
  return at == args.end() ? -1 : at - args.begin();
}

// Fixture for single renders: clip() and frame() go through one registry, so the calls of a test
// compete for the same ids and slots, and cancelling by id reaches a render started on another
// thread.
class VideoPreview : public MediaHome {
 protected:
  fs::path log() const { return root() / "runs.log"; }
  // The real ffmpeg, each run logged first.
  void use_logging_ffmpeg() {
    // printf repeats its format for each argument, so an argument with blanks stays on one line.
    // The exec replaces the shell with ffmpeg, so the process that the engine started is the
    // encoder itself and not a shell around it.
    use_fake_ffmpeg("{ echo --; printf '%s\\n' \"$@\"; } >> '" + log().string() + "'\nexec " + kRealFfmpeg +
                    " \"$@\"");
  }
  // Without an id the render gets one of the form "legacy-0"; a given id can be used to cancel the
  // render while it runs.
  base::Result<media::PreviewClipResult> clip(const fs::path& input, std::uint64_t start, std::uint64_t end,
                                              std::optional<std::string> id = std::nullopt) {
    return media::render_video_preview_clip(registry_, env(), locator(), input.string(), start, end, id);
  }
  base::Result<media::PreviewFrameResult> frame(const fs::path& input, std::uint64_t at,
                                                std::optional<std::string> id = std::nullopt) {
    return media::render_video_preview_frame(registry_, env(), locator(), input.string(), at, id);
  }
  // A file the input check accepts, for runs of a stand-in ffmpeg.
  fs::path placeholder() {
    // The input check goes by things like the extension and the size, not by the content, so a few
    // bytes of text are enough when ffmpeg is a script.
    const fs::path path = documents() / "placeholder.mp4";
    test_support::write_text(path, "not a video");
    return path;
  }

  media::PreviewJobRegistry registry_;
};

// Milliseconds become seconds with the zeros kept: 1500 is "1.500" and 0 is "0.000".
TEST(PreviewTimes, ThreeDecimals) {
  EXPECT_EQ(media::preview_seconds_text(1500), "1.500");
  EXPECT_EQ(media::preview_seconds_text(0), "0.000");
  EXPECT_EQ(media::preview_seconds_text(61234), "61.234");
  EXPECT_EQ(media::preview_seconds_text(86'400'000), "86400.000");
}

TEST_F(VideoPreview, ClipOfARealVideo) {
  const fs::path walk = documents() / "walk.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=12", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", walk.string()});
  use_logging_ffmpeg();

  auto result = clip(walk, 1500, 3250);
  ASSERT_TRUE(result) << result.error();
  // Uses a value made by hand to fix the names and the order of the JSON fields, apart from the
  // large payload of the real result.
  EXPECT_EQ(payload::to_json(media::PreviewClipResult{"u", 1500, 3250}),
            R"({"media_data_url":"u","start_ms":1500,"end_ms":3250})");
  EXPECT_EQ(result->start_ms, 1500u);
  EXPECT_EQ(result->end_ms, 3250u);
  const std::string bytes = decoded(result->media_data_url, "data:video/mp4;base64,");
  EXPECT_NE(bytes.find("ftyp"), std::string::npos);
  // A "moof" box marks a fragmented MP4. The clip goes to a pipe, where ffmpeg cannot seek back to
  // complete the header of an ordinary MP4.
  EXPECT_NE(bytes.find("moof"), std::string::npos);
  const fs::path out = root() / "clip.mp4";
  // The decoded bytes are stored as a file so that ffprobe can judge them independently of the
  // engine.
  test_support::write_text(out, bytes);
  const std::string stream = ffprobe(out, {"-select_streams", "v:0", "-show_entries",
                                           "stream=codec_name,profile,width,height,r_frame_rate", "-of", "csv=p=0"});
  std::vector<std::string> fields;
  std::istringstream split(stream);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 5u) << stream;
  EXPECT_EQ(fields[0], "h264");
  EXPECT_NE(fields[1].find("Baseline"), std::string::npos) << fields[1];
  const int width = std::stoi(fields[2]), height = std::stoi(fields[3]);
  // The source is 1280x720 at 25 frames a second; the clip has to fit into 960x540 at 12. Even
  // sides are needed because 4:2:0 stores colour for blocks of two by two pixels.
  EXPECT_LE(width, 960);
  EXPECT_LE(height, 540);
  EXPECT_EQ(width % 2, 0);
  EXPECT_EQ(height % 2, 0);
  EXPECT_EQ(fields[4], "12/1");
  const double seconds = std::stod(ffprobe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"}));
  // 3250 - 1500 = 1750 ms. The tolerance is a little more than one frame, which lasts about 0.083
  // s at 12 frames a second.
  EXPECT_NEAR(seconds, 1.75, 0.1);

  const auto runs = logged_runs(log());
  // A clip takes two runs: the probe that reads the length of the video, then the render.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-protocol_whitelist", "file", "-format_whitelist",
                                      "mov,matroska,avi,asf,flv,mpegts", "-i", walk.string()}));
  EXPECT_EQ(runs[1], media::preview_clip_args(media::video_ffmpeg_input(walk), 1500, 3250));
  ASSERT_EQ(runs[1].size(), 40u);
  EXPECT_EQ(runs[1][position(runs[1], "-format_whitelist") + 1], "mov,matroska,avi,asf,flv,mpegts");
  // The place of the options matters to ffmpeg: -ss before -i seeks in the input, and -t after it
  // limits the output. -t carries the length of the range, 1.750, and not its end, 3.250.
  const auto input = position(runs[1], "-i");
  EXPECT_EQ(runs[1][position(runs[1], "-ss") + 1], "1.500");
  EXPECT_LT(position(runs[1], "-ss"), input);
  EXPECT_EQ(runs[1][position(runs[1], "-t") + 1], "1.750");
  EXPECT_GT(position(runs[1], "-t"), input);
  EXPECT_EQ(runs[1].back(), "pipe:1");
}

TEST_F(VideoPreview, ClipRangesAndTheVideosLength) {
  const fs::path walk = documents() / "walk.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=12", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", walk.string()});
  use_logging_ffmpeg();
  // The refused ranges are an empty one, one of 30,001 ms, one that ends a millisecond after 24
  // hours though it is just 1,001 ms long, and a reversed one.
  for (const auto& [start, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {5000, 5000}, {0, 30'001}, {86'399'000, 86'400'001}, {7000, 6000}}) {
    EXPECT_EQ(clip(walk, start, end).error(), "video-preview:invalid-range") << start << "-" << end;
  }
  EXPECT_FALSE(fs::exists(log()));  // refused before any run
  // The video lasts 12,000 ms. An end at 12,001 is still accepted below and 12,002 is not, so one
  // millisecond of tolerance is allowed.
  EXPECT_EQ(clip(walk, 11'000, 12'002).error(), "video-preview:timestamp-out-of-range");
  EXPECT_EQ(logged_runs(log()).size(), 1u);  // the probe only
  auto last = clip(walk, 11'000, 12'001);
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(last->media_data_url.starts_with("data:video/mp4;base64,"));
  // Slots must be given back after refused and finished renders alike.
  EXPECT_EQ(*registry_.slot_count(), 0u);
}

TEST_F(VideoPreview, FrameOfARealVideo) {
  const fs::path long_video = documents() / "long.mkv";
  // One frame a second keeps 70 seconds cheap to encode, and a key frame every five frames gives
  // the seek a near starting point.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1:duration=70", "-c:v", "libx264", "-preset",
              "ultrafast", "-g", "5", "-pix_fmt", "yuv420p", long_video.string()});
  use_logging_ffmpeg();
  auto result = frame(long_video, 61'234, std::string("frame-1"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->timestamp_ms, 61'234u);
  EXPECT_EQ(payload::to_json(media::PreviewFrameResult{"u", 7}), R"({"image_data_url":"u","timestamp_ms":7})");
  const std::string jpeg = decoded(result->image_data_url, "data:image/jpeg;base64,");
  ASSERT_GE(jpeg.size(), 3u);
  // These three bytes open a JPEG file.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  const fs::path out = root() / "frame.jpg";
  test_support::write_text(out, jpeg);
  // The 1920x1080 picture is scaled down with its proportions kept.
  EXPECT_EQ(ffprobe(out, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}), "1280,720");

  const auto runs = logged_runs(log());
  // A frame needs no probe, unlike a clip, so there is a single run.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], media::preview_frame_args(media::video_ffmpeg_input(long_video), 61'234));
  EXPECT_EQ(runs[0][position(runs[0], "-ss") + 1], "61.234");
  EXPECT_LT(position(runs[0], "-ss"), position(runs[0], "-i"));
}

TEST_F(VideoPreview, FrameTimeLimitOfADay) {
  use_fake_ffmpeg("printf jpeg");
  const fs::path input = placeholder();
  // 24 * 60 * 60 * 1000 = 86,400,000 ms; the limit itself is allowed and one more is refused. The
  // script's output "jpeg" comes back encoded as it is, since the engine does not look into the
  // picture.
  auto latest = frame(input, 86'400'000);
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(latest->image_data_url, "data:image/jpeg;base64,anBlZw==");
  EXPECT_EQ(frame(input, 86'400'001).error(), "video-preview:invalid-timestamp");
}

// The same id is used again after each refusal. If a refused call kept its slot, the next one
// would answer busy instead of its own result.
TEST_F(VideoPreview, ARefusedInputFreesItsIdAtOnce) {
  use_fake_ffmpeg("printf jpeg");
  // A directory with a video extension fails the input check, whose errors carry the prefix
  // "audio-extract".
  fs::create_directories(documents() / "x.mp4");
  EXPECT_EQ(frame(documents() / "x.mp4", 0, std::string("reuse")).error(), "audio-extract:invalid-input");
  EXPECT_EQ(clip(documents() / "x.mp4", 0, 1000, std::string("reuse")).error(), "audio-extract:invalid-input");
  EXPECT_TRUE(frame(placeholder(), 0, std::string("reuse")));
  home().set("PLOVARIX_FFMPEG_PATH", std::nullopt);
  // The cached location has to go as well, so that the next look-up sees the changed environment.
  locator().reset_cache();
  EXPECT_EQ(frame(placeholder(), 0, std::string("reuse")).error(), native_runtime::dependencies::kFfmpegNotInstalled);
}

TEST_F(VideoPreview, CancelDuringTheProbeStartsNoClip) {
  // Eight arguments make the probe run: it waits; anything else would be the clip.
  use_fake_ffmpeg("echo $# >> '" + log().string() + "'\nif [ $# -eq 8 ]; then exec sleep 30; fi\nprintf clip");
  const fs::path input = placeholder();
  auto rendering = std::async(std::launch::async, [&] { return clip(input, 0, 1000, std::string("scrub")); });
  // Waits until the probe has written its line, so the cancel meets a running process and not a
  // render that has yet to start.
  ASSERT_TRUE(test_support::eventually([&] { return !test_support::read_text(log()).empty(); }));
  ASSERT_TRUE(media::cancel_video_preview_job(registry_, "scrub"));
  EXPECT_EQ(rendering.get().error(), "video-preview:cancelled");
  // The log holds the eight arguments of the probe and nothing more, so no clip run followed the
  // cancel.
  EXPECT_EQ(test_support::read_text(log()), "8\n");
}

TEST_F(VideoPreview, ProbeLimitsFailTheClip) {
  const fs::path input = placeholder();
  // 65,537 bytes are one more than 64 KiB. Too much output from the probe fails the whole clip,
  // although the clip run itself would have succeeded.
  use_fake_ffmpeg("if [ $# -eq 8 ]; then head -c 65537 /dev/zero >&2; fi\nprintf clip");
  EXPECT_EQ(clip(input, 0, 1000).error(), "video-preview:output-too-large");
  // A probe that gives no length is tolerated even with a failing exit code. The range of 30,000
  // ms is also the longest one allowed.
  use_fake_ffmpeg("if [ $# -eq 8 ]; then echo '  Duration: N/A' >&2; exit 1; fi\nprintf clip");
  auto unknown_length = clip(input, 0, 30'000);
  ASSERT_TRUE(unknown_length) << unknown_length.error();  // no length check without a duration
  EXPECT_EQ(unknown_length->media_data_url, "data:video/mp4;base64,Y2xpcA==");
  // The length of one second covers the range 0 to 1000, so the failure can come only from the
  // clip run, which exits with 1.
  use_fake_ffmpeg("if [ $# -eq 8 ]; then echo '  Duration: 00:00:01.00,' >&2; exit 0; fi\nexit 1");
  EXPECT_EQ(clip(input, 0, 1000).error(), "video-preview:engine-failed");
}

// Eight renders may run at once. The sleeping script keeps them alive until they are cancelled, so
// the test decides when a slot becomes free.
TEST_F(VideoPreview, LimitsOfConcurrentRenders) {
  const fs::path started = root() / "started.log";
  use_fake_ffmpeg("echo started >> '" + started.string() + "'\nexec sleep 30");
  const fs::path input = placeholder();
  // Counts the children started so far, not those still alive; the number does not drop after a
  // cancel.
  const auto running_children = [&] {
    const std::string text = test_support::read_text(started);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  std::vector<std::future<base::Result<media::PreviewFrameResult>>> running;
  for (int i = 0; i < 8; ++i) {
    running.push_back(std::async(std::launch::async,
                                 [&, i] { return frame(input, 0, "slow-" + std::to_string(i)); }));
  }
  ASSERT_TRUE(test_support::eventually([&] { return running_children() == 8; }));
  EXPECT_EQ(frame(input, 0, std::string("slow-0")).error(), "video-preview:busy");
  // This id is new, so it is the limit of eight that refuses it.
  EXPECT_EQ(frame(input, 0, std::string("ninth")).error(), "video-preview:busy");
  EXPECT_EQ(registry_.slot_of("slow-0").value(), media::PreviewJobRegistry::SlotKind::Running);

  ASSERT_TRUE(media::cancel_video_preview_job(registry_, "slow-3"));
  // get() returns after the render has ended, so its slot is free before the ninth is started.
  EXPECT_EQ(running[3].get().error(), "video-preview:cancelled");
  auto ninth = std::async(std::launch::async, [&] { return frame(input, 0, std::string("ninth")); });
  // Nine are the first eight, with the cancelled one included, and the new one.
  ASSERT_TRUE(test_support::eventually([&] { return running_children() == 9; }));
  ASSERT_TRUE(media::cancel_video_preview_job(registry_, "ninth"));
  EXPECT_EQ(ninth.get().error(), "video-preview:cancelled");
  for (int i = 0; i < 8; ++i) {
    // This result was already taken above, and a future gives its value only once.
    if (i == 3) continue;
    ASSERT_TRUE(media::cancel_video_preview_job(registry_, "slow-" + std::to_string(i)));
    EXPECT_EQ(running[i].get().error(), "video-preview:cancelled");
  }
}

// Two calls without an id must not refuse each other, so each gets its own number. Which thread
// receives which number is open, so both ids are cancelled before either result is read.
TEST_F(VideoPreview, FirstRendersWithoutAnIdRunTogether) {
  const fs::path started = root() / "started.log";
  use_fake_ffmpeg("echo started >> '" + started.string() + "'\nexec sleep 30");
  const fs::path input = placeholder();
  auto first = std::async(std::launch::async, [&] { return frame(input, 0); });
  auto second = std::async(std::launch::async, [&] { return frame(input, 0); });
  ASSERT_TRUE(test_support::eventually([&] { return test_support::read_text(started) == "started\nstarted\n"; }));
  EXPECT_TRUE(registry_.slot_of("legacy-0").value());
  EXPECT_TRUE(registry_.slot_of("legacy-1").value());
  ASSERT_TRUE(media::cancel_video_preview_job(registry_, "legacy-0"));
  ASSERT_TRUE(media::cancel_video_preview_job(registry_, "legacy-1"));
  EXPECT_EQ(first.get().error(), "video-preview:cancelled");
  EXPECT_EQ(second.get().error(), "video-preview:cancelled");
}

}  // namespace
