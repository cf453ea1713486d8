// convert_video_batch with Debian's ffmpeg and stand-in scripts: outputs and
// their streams, the hardware test, failures of one file, two workers at
// most, progress arithmetic, validation, cancel, the guard and publishing.
#include "native_runtime/media/video_convert/video_batch.h"

#include <unistd.h>

#include <future>
#include <random>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/event_recorder.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/media_test_support.h"
#include "native_runtime/media/video_convert/video_convert_worker.h"
#include "support/eventually.h"

namespace {

using namespace media_test;
namespace video = native_runtime::media::video_convert;
namespace conversion = native_runtime::core::conversion;
namespace cancellation = native_runtime::core::conversion;

class VideoBatch : public MediaHome {
 protected:
  // The folder must exist before a test starts, since it is the default target of convert() and
  // hidden() iterates it, which throws on a missing directory.
  VideoBatch() { fs::create_directories(out()); }

  fs::path out() const { return documents() / "out"; }
  fs::path log() const { return root() / "ffmpeg.log"; }

  // Makes a real input with one H.264 and one AAC stream, both `seconds` long, at ten small frames
  // a second so that encoding stays quick. The tests make their clips before installing the
  // logging script, so the log holds the batch's calls alone.
  fs::path clip(const std::string& name, int seconds, const std::string& size = "160x120") {
    const fs::path file = documents() / name;
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10:duration=" + std::to_string(seconds), "-f",
                "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.string()});
    return file;
  }

  // Logs "start"/"end" of every call with its arguments, running `run`
  // (the real ffmpeg by default) in between.
  void use_logging_ffmpeg(const std::string& run = std::string(kRealFfmpeg) + " \"$@\"") {
    // The exit code is saved in rc before the second echo, which would otherwise replace $? with
    // its own success. Leaving with rc lets the batch see how the wrapped command really ended.
    // "$*" joins the arguments with spaces, so a call takes one line, and a script that is killed
    // leaves a start without an end.
    use_fake_ffmpeg("echo \"start $*\" >> '" + log().string() + "'\n" + run + "\nrc=$?\necho \"end $*\" >> '" +
                    log().string() + "'\nexit $rc");
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    // The script creates the log on its first call, so a missing file means that no ffmpeg ran and
    // counts as an empty log.
    if (!fs::exists(log())) return lines;
    std::istringstream in(test_support::read_text(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> starts() const {
    std::vector<std::string> found;
    for (const auto& line : log_lines()) {
      // The six characters of "start " are cut off, so an entry begins with the first ffmpeg
      // argument: "-hide_banner" for a probe or the hardware test, "-y" for a conversion.
      if (line.starts_with("start ")) found.push_back(line.substr(6));
    }
    return found;
  }

  // Runs one batch and blocks until it has ended. An empty folder stands for out(), so a test of a
  // bad folder has to pass something else, such as blanks. Events go to events_ and add up over
  // several calls within a test.
  base::Result<conversion::ImageBatchResult> convert(std::vector<std::string> inputs, std::string target,
                                                     std::string folder = {}) {
    return video::convert_video_batch(runtime_, env(), locator(), events_.emitter(),
                                      {std::move(inputs), folder.empty() ? out().string() : folder,
                                       std::move(target)});
  }
  std::vector<nlohmann::json> progress() const { return events_.payloads("convert-progress"); }
  // The codecs of the streams, once each (MPEG-TS lists its streams again
  // under its program).
  std::string streams(const fs::path& file) const {
    std::istringstream in(ffprobe(file, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}));
    std::vector<std::string> codecs;
    for (std::string line; std::getline(in, line);) {
      // The linear search keeps the order of first appearance, so "h264\naac" also says that the
      // video stream comes before the audio stream.
      if (!line.empty() && std::find(codecs.begin(), codecs.end(), line) == codecs.end()) codecs.push_back(line);
    }
    std::string joined;
    for (const auto& codec : codecs) joined += (joined.empty() ? "" : "\n") + codec;
    return joined;
  }
  // Unfinished outputs are written to the target folder under names that start with a dot. An
  // empty list after a batch therefore shows that no work file was left behind, whether the batch
  // succeeded, failed in part or was cancelled.
  std::vector<std::string> hidden() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out())) {
      if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  base::Runtime runtime_{2};
  // Keeps the events of the convert() calls of a test; clear it between two batches when the
  // second is to be judged alone.
  EventRecorder events_;
};

// Covers the plainest path, one probe and one conversion, and then a second run that meets its own
// earlier output.
TEST_F(VideoBatch, WebmTwiceWithoutAHardwareTest) {
  const fs::path sample = clip("sample.mov", 2);
  use_logging_ffmpeg();
  // The folder is sent with a detour through "x/..". The reply must repeat this text as it was
  // sent, while the ffmpeg command further down must carry the resolved path of out().
  const std::string sent = (documents() / "x" / ".." / "out").string();
  // The directory has to exist, because the system can only follow "x/.." through a real "x".
  fs::create_directories(documents() / "x");
  // The blanks around the target must be ignored, and so must its letter case, which the second
  // call checks with "WEBM".
  auto done = convert({sample.string()}, " webm ", sent);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(conversion::serialize_image_batch_result(*done),
            R"({"success_count":1,"fail_count":0,"output_dir":")" + sent + R"(","errors":[]})");
  const fs::path first = out() / "sample_converted.webm";
  EXPECT_EQ(streams(first), "vp9\nopus");
  const auto calls = starts();
  // The two calls are the probe that reads the input and the conversion itself. VP9 has no
  // hardware variant to try here, so there is no nullsrc call.
  ASSERT_EQ(calls.size(), 2u);
  const std::string read =
      "-protocol_whitelist file -format_whitelist mov,matroska,avi,asf,flv,mpegts -i " + sample.string();
  EXPECT_EQ(calls[0], "-hide_banner " + read);
  // The expected text stops after the process id because a counter follows, and its value depends
  // on how many work files this process has named before. The prefix and the ".webm" ending
  // together leave just that number open.
  const std::string prefix = "-y " + read +
                             " -c:v libvpx-vp9 -c:a libopus -pix_fmt yuv420p -row-mt 1 -speed 2 -crf 32 -b:v 0 "
                             "-progress pipe:1 -nostats " +
                             (out() / ".plovarix-video-").string() + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(calls[1].starts_with(prefix)) << calls[1];
  EXPECT_TRUE(calls[1].ends_with(".webm"));

  // The bytes of the first output are kept to prove that the second run takes a new name, with
  // "_1", instead of overwriting the file.
  const std::string bytes = test_support::read_text(first);
  auto again = convert({sample.string()}, "WEBM");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::is_regular_file(out() / "sample_converted_1.webm"));
  EXPECT_EQ(test_support::read_text(first), bytes);
  EXPECT_TRUE(hidden().empty());
}

// The hardware test belongs to the batch and not to the file: two inputs must still cause a single
// one. The libx264 arguments are what the batch uses when h264_nvenc did not work, so the test
// expects a machine without that encoder.
TEST_F(VideoBatch, HardwareTestOnceThenSoftwareEncoders) {
  const fs::path a = clip("a.mp4", 1);
  const fs::path b = clip("b.mp4", 1);
  use_logging_ffmpeg();
  auto ts = convert({a.string(), b.string()}, "ts");
  ASSERT_TRUE(ts) << ts.error();
  EXPECT_EQ(ts->success_count, 2u);
  const auto calls = starts();
  // Five calls: one hardware test, then a probe and a conversion for each of the two files, 1 + 2
  // * 2.
  ASSERT_EQ(calls.size(), 5u);
  // The hardware test encodes a tenth of a second of empty picture to the null muxer, so it writes
  // no file. It has to come first, as its outcome decides the encoder of the conversions.
  EXPECT_EQ(calls[0], "-hide_banner -f lavfi -i nullsrc=s=64x64:d=0.1 -c:v h264_nvenc -f null -");
  int tests = 0;
  for (const auto& call : calls) {
    if (call.find("nullsrc") != std::string::npos) ++tests;
    if (call.starts_with("-y ")) {
      EXPECT_NE(call.find(" -c:v libx264 -c:a aac -pix_fmt yuv420p -preset fast -crf 23 "), std::string::npos) << call;
    }
  }
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(streams(out() / "a_converted.ts"), "h264\naac");

  // The older containers get codecs of their own instead of H.264 and AAC.
  auto avi = convert({a.string()}, "avi");
  ASSERT_TRUE(avi) << avi.error();
  EXPECT_EQ(streams(out() / "a_converted.avi"), "mpeg4\nmp3");
  auto wmv = convert({a.string()}, "wmv");
  ASSERT_TRUE(wmv) << wmv.error();
  EXPECT_EQ(streams(out() / "a_converted.wmv"), "wmv2\nwmav2");
}

TEST_F(VideoBatch, OneBrokenFileAndTwoWorkersAtMost) {
  const fs::path a = clip("a.mp4", 2);
  const fs::path c = clip("c.mp4", 2);
  // 8192 bytes from a generator with a fixed seed, so each run of the test sees the same content.
  // The file is regular, not empty and has an accepted extension, so it passes validation and
  // fails only once ffmpeg reads it.
  std::string noise(8192, '\0');
  std::mt19937 random(11);
  for (char& byte : noise) byte = static_cast<char>(random());
  test_support::write_text(documents() / "broken.mkv", noise);
  use_logging_ffmpeg();
  auto done = convert({a.string(), (documents() / "broken.mkv").string(), c.string()}, "mkv");
  // A file that cannot be converted does not fail the batch: the call succeeds, and the failure
  // shows in fail_count and errors.
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->success_count, 2u);
  EXPECT_EQ(done->fail_count, 1u);
  ASSERT_EQ(done->errors.size(), 1u);
  // An entry is the file name, a colon and the reason. A last character other than a blank shows
  // that a reason follows the "broken.mkv: " part.
  EXPECT_TRUE(done->errors[0].starts_with("broken.mkv: ")) << done->errors[0];
  EXPECT_NE(done->errors[0].back(), ' ');
  int errors = 0;
  for (const auto& event : progress()) {
    if (event["status"] == "error") {
      ++errors;
      EXPECT_EQ(event["file_name"], "broken.mkv");
      // The position counts from 1 in the order of the inputs, so the second of the three files
      // reports 2, whichever worker took it and whenever it ended.
      EXPECT_EQ(event["current"], 2);
      EXPECT_EQ(event["progress"], 1.0);
    }
    if (event["status"] == "converting") {
      // A running conversion stays at 0.99 or below; 1.0 is kept for the final event of a file,
      // "error" as well as "done".
      EXPECT_LE(event["progress"].get<double>(), 0.99);
    }
    if (event["status"] == "done") {
      EXPECT_EQ(event["progress"], 1.0);
    }
  }
  EXPECT_EQ(errors, 1);

  // At most two ffmpeg children at a time, and c.mp4 starts only once one
  // of the first two has ended.
  int alive = 0, most = 0;
  bool one_ended = false;
  // Replays the log in order: a start raises the number alive and an end lowers it. For "start a,
  // start broken, end broken, start c" the count goes 1, 2, 1, 2 and the peak is 2. Probes count
  // like conversions. Zero at the finish means that each started call also ended.
  for (const auto& line : log_lines()) {
    if (line.starts_with("start ")) {
      most = std::max(most, ++alive);
      if (line.find("c.mp4") != std::string::npos) {
        EXPECT_TRUE(one_ended) << line;
      }
    } else {
      --alive;
      if (line.find("c.mp4") == std::string::npos) one_ended = true;
    }
  }
  EXPECT_LE(most, 2);
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(hidden().empty());
}

// Scripts replace ffmpeg here, so that the length of the video and the reported times are exact
// and the fractions can be compared as numbers.
TEST_F(VideoBatch, ProgressArithmetic) {
  const fs::path a = documents() / "a.mp4";
  test_support::write_text(a, "stand-in");
  // The empty loop leaves the last argument, which is the output path, in $last. The script writes
  // one byte there so that the batch finds an output to publish.
  const std::string writes = "for last; do :; done\nprintf x > \"$last\"";
  // Calls that begin with -hide_banner print a length of 120 seconds on stderr and exit with 1.
  // The length must be used despite that exit code, since ffmpeg fails in the same way when it is
  // given an input and no output.
  use_fake_ffmpeg("case \"$1\" in -hide_banner) echo '  Duration: 00:02:00.00, start: 0' >&2; exit 1;; esac\n"
                  "echo out_time_us=60000000\necho out_time=00:01:59.990000\necho out_time=00:03:00.000000\n" + writes);
  ASSERT_TRUE(convert({a.string()}, "mp4"));
  std::vector<double> converting;
  for (const auto& event : progress()) {
    if (event["status"] == "converting") converting.push_back(event["progress"]);
  }
  // 60,000,000 microseconds are 60 of 120 seconds, so 0.5. 1:59.99 gives 0.9999 and 3:00 gives
  // 1.5, and both are held at 0.99. Both spellings, out_time_us and out_time, are read.
  EXPECT_EQ(converting, (std::vector<double>{0.5, 0.99, 0.99}));
  EXPECT_EQ(progress().front(), nlohmann::json::parse(
                                    R"({"file_name":"a.mp4","current":1,"total":1,"progress":0.0,"status":"preparing"})"));
  EXPECT_EQ(progress().back()["status"], "done");

  // Without this the 0.5 and 0.99 of the first batch would be checked again below.
  events_.clear();
  // This probe prints no length, so there is nothing to divide by and progress has to stay at 0.0
  // although a time is reported.
  use_fake_ffmpeg("case \"$1\" in -hide_banner) exit 1;; esac\necho out_time_us=60000000\n" + writes);
  ASSERT_TRUE(convert({a.string()}, "webm"));
  for (const auto& event : progress()) {
    if (event["status"] == "converting") {
      EXPECT_EQ(event["progress"], 0.0);
    }
  }
}

// Each refusal must come before the first ffmpeg call and the first event, which the two checks at
// the end confirm for all the cases together.
TEST_F(VideoBatch, ValidationBeforeAnyWork) {
  const fs::path dir = documents() / "dir";
  fs::create_directories(dir / "folder.mp4");
  test_support::write_text(dir / "a.mp4", "video");
  test_support::write_text(dir / "empty.mp4", "");
  test_support::write_text(dir / "a.mpg", "video");
  // A link is refused even though it points to a.mp4, which is accepted under its own name.
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");
  // One byte more than 10 GiB (10 * 1,073,741,824 = 10,737,418,240). The file is sparse, so it has
  // this size without filling the disk.
  make_sparse(dir / "huge.mkv", 10'737'418'241);
  use_logging_ffmpeg();
  const std::string a = (dir / "a.mp4").string();
  // 29 copies of one file and a missing one as the thirtieth. The count is allowed, and the
  // repeated second entry is reported rather than the missing last one.
  std::vector<std::string> thirty(29, a);
  thirty.push_back((dir / "missing.mp4").string());
  // The cases also fix which error wins: 31 missing files give too-many-files, so the count is
  // checked before the files are looked at. A path through "dir/../dir" is a duplicate of the
  // plain one, so paths are compared after resolving.
  const struct {
    std::vector<std::string> inputs;
    // Empty means the usual out() folder; the two blanks of the last case are passed on and
    // refused.
    std::string folder;
    std::string error;
  } cases[] = {
      {{}, "", "video-convert:missing-input"},
      {std::vector<std::string>(31, (dir / "missing.mp4").string()), "", "video-convert:too-many-files"},
      {thirty, "", "video-convert:duplicate-input"},
      {{(dir / "missing.mp4").string()}, "", "video-convert:invalid-input"},
      {{(dir / "empty.mp4").string()}, "", "video-convert:invalid-input"},
      {{(dir / "folder.mp4").string()}, "", "video-convert:invalid-input"},
      {{(dir / "link.mp4").string()}, "", "video-convert:invalid-input"},
      {{(dir / "a.mpg").string()}, "", "video-convert:invalid-input"},
      {{(dir / "huge.mkv").string()}, "", "video-convert:input-too-large"},
      {{a, (dir / ".." / "dir" / "a.mp4").string()}, "", "video-convert:duplicate-input"},
      {{a}, "  ", "video-convert:output-path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.inputs, "mp4", c.folder.empty() ? out().string() : c.folder).error(), c.error) << c.error;
  }
  // 30 inputs pass the count; the missing last one is then refused.
  std::vector<std::string> thirty_distinct;
  for (int i = 0; i < 29; ++i) {
    // The names must differ, or the duplicate check would answer before the missing file is
    // reached.
    const fs::path each = dir / ("v" + std::to_string(i) + ".mp4");
    test_support::write_text(each, "video");
    thirty_distinct.push_back(each.string());
  }
  thirty_distinct.push_back((dir / "missing.mp4").string());
  EXPECT_EQ(convert(thirty_distinct, "mp4").error(), "video-convert:invalid-input");
  EXPECT_EQ(convert({a}, "mpeg").error(), "video-convert:invalid-target-format");
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(VideoBatch, CancelEndsBothRunsAndTheThirdNeverStarts) {
  const fs::path a = clip("a.mp4", 30);
  const fs::path b = clip("b.mp4", 30);
  const fs::path c = clip("c.mp4", 30);
  // Read at their own pace, so each conversion lasts 30 s.
  use_logging_ffmpeg("case \"$1\" in -y) " + std::string(kRealFfmpeg) + " -re \"$@\";; *) " +
                     std::string(kRealFfmpeg) + " \"$@\";; esac");
  // convert() blocks until the batch is over, so it runs on a thread of its own while this one
  // watches the log and cancels.
  auto running = std::async(std::launch::async, [&] { return convert({a.string(), b.string(), c.string()}, "mkv"); });
  // Waits for both signs: two conversions in the log, and two processes in the tracked list. The
  // kill below works on tracked processes, so a log line alone would not show that there is
  // something to end.
  ASSERT_TRUE(test_support::eventually([&] {
    int conversions = 0;
    for (const auto& call : starts()) conversions += call.starts_with("-y ");
    return conversions == 2 && cancellation::VIDEO_CHILD_PROCESSES.snapshot().size() == 2;
  }));
  // Another conversion is refused and leaves the batch alone.
  {
    // A recorder of its own shows that the refused call emits nothing, without mixing in the
    // events of the running batch.
    EventRecorder other;
    auto refused = video::convert_video_batch(runtime_, env(), locator(), other.emitter(), {{a.string()}, out().string(), "mp4"});
    EXPECT_EQ(refused.error(), "Another file conversion is already in progress");
    EXPECT_TRUE(other.events().empty());
    // The refused call must not raise the stop request, which would end the batch that is still
    // running.
    EXPECT_FALSE(conversion::conversion_stop_requested());
  }
  cancellation::kill_tracked_child_processes();
  // The limit of 20 seconds is shorter than the 30 seconds a paced conversion takes, so a batch
  // that merely ran to its end would not pass.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "video-convert:cancelled");
  // The third file must not even have been probed, so its name may not appear in a logged call of
  // either kind.
  for (const auto& call : starts()) EXPECT_EQ(call.find("c.mp4"), std::string::npos) << call;
  // Files cut off by a cancel get no final event; the caller learns of it through the error of the
  // whole batch.
  for (const auto& event : progress()) {
    EXPECT_NE(event["status"], "done");
    EXPECT_NE(event["status"], "error");
  }
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(cancellation::VIDEO_CHILD_PROCESSES.snapshot().empty());
  // The busy flag has to be released on the cancel path too, or later conversions would be
  // refused.
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
}

TEST_F(VideoBatch, PublishingNames) {
  namespace media = native_runtime::media;
  const fs::path folder = out();
  // A directory occupies the first output name. It counts as taken like a file would, so
  // publishing must move on to "_1".
  fs::create_directories(folder / "sample_converted.webm");
  auto work = video::video_temp_output_path(env(), folder, ".webm");
  ASSERT_TRUE(work) << work.error();
  const std::string name = work->path.filename().string();
  const std::string head = ".plovarix-video-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(name.starts_with(head)) << name;
  // stoull stops at the first character that is not a digit, so "12.webm" gives 12, the counter of
  // this work file.
  const unsigned long long n = std::stoull(name.substr(head.size()));
  test_support::write_text(work->path, "webm");
  auto published = video::publish_video_output(*work, folder, "sample", ".webm");
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, (folder / "sample_converted_1.webm").string());
  // Publishing moves the work file to its final name, so nothing may remain at the hidden path.
  EXPECT_FALSE(fs::exists(work->path));

  // A name taken by someone else moves the counter on.
  test_support::write_text(folder / (head + std::to_string(n + 1) + ".mkv"), "theirs");
  // With n = 12, the next number 13 is occupied by the foreign file, so the work file gets 14 and
  // the foreign file keeps its content.
  auto next = video::video_temp_output_path(env(), folder, ".mkv");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path.filename().string(), head + std::to_string(n + 2) + ".mkv");
  EXPECT_EQ(test_support::read_text(folder / (head + std::to_string(n + 1) + ".mkv")), "theirs");

  std::string long_stem;
  // The character takes two bytes in UTF-8, so the stem has 400 bytes. It is cut to 192 bytes,
  // which are 96 whole characters.
  for (int i = 0; i < 200; ++i) long_stem += "\xC3\xA9";
  EXPECT_EQ(video::video_output_stem("/v/" + long_stem + ".mp4"), long_stem.substr(0, 192));
  // Blanks and dots at the ends are removed. Nothing is left of " . ", so the stem falls back to
  // "video", while "clip.. " keeps "clip".
  EXPECT_EQ(video::video_output_stem("/v/ . .mp4"), "video");
  EXPECT_EQ(video::video_output_stem("/v/clip.. .mp4"), "clip");
  // The message is the last line of the ffmpeg output that is not blank, without the blanks around
  // it; empty output gets a fixed sentence.
  EXPECT_EQ(video::video_convert_failure_message("a\n  Conversion failed!  \n\n"), "Conversion failed!");
  EXPECT_EQ(video::video_convert_failure_message(""), "FFmpeg could not convert this video.");
}

}  // namespace
