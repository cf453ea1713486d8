// Meeting recordings as named jobs: the registry on a test clock, the job
// runner against the whisper-cli stand-in and the real ffmpeg, and the
// pipeline's job steps (limits, events, commit) end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iostream>

#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/transcription/meeting/meeting_transcription.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "transcription_fixtures.h"

namespace transcription_test {
namespace {

namespace meeting = native_runtime::transcription::meeting;
namespace media = native_runtime::transcription::media;
using payload::Json;
using namespace std::chrono_literals;

// A transcript with no entries, which the runs below accept as a success, so the tests can look at
// files and events without any spoken text.
constexpr const char* kEmptyJson = R"({"transcription":[]})";
constexpr const char* kJobId = "meeting-2024-01";

// Linux keeps the /proc entry of an ended child until its parent has waited for it, so true means
// the child was both ended and reaped.
bool process_gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// A missing folder counts as empty, because a job may stop before it makes one. The existence test
// has to come first, since directory_iterator throws on a path that is not there.
bool folder_is_empty(const fs::path& folder) {
  return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
}

// Silent recordings of a given length, made once each: A-law WAV at 16 kHz
// in large frames, which ffmpeg makes and converts far faster than real time.
const fs::path& silence_of(int seconds) {
  // The lock is held while ffmpeg runs, so two threads asking for the same length never write one
  // file at once. The returned reference stays valid after unlocking because std::map does not
  // move its entries.
  static std::mutex mutex;
  static std::map<int, fs::path> made;
  static test_support::TempDir dir{"meeting-silence"};
  std::lock_guard lock(mutex);
  auto& path = made[seconds];
  if (path.empty()) {
    // A-law takes one byte a sample, so 7300 s at 16 kHz is about 117 MB, well under the 512 MiB
    // input limit. The length tests therefore reach the duration check and not the size check.
    path = dir.path() / ("silence-" + std::to_string(seconds) + ".wav");
    const std::string failure = test_support::run_real_ffmpeg(
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "anullsrc=r=16000:cl=mono:nb_samples=16000", "-t", std::to_string(seconds), "-c:a", "pcm_alaw",
         path.string()});
    EXPECT_EQ(failure, "");
  }
  return path;
}

// Each test gets its own registry on a clock that moves only when told to, while the recordings
// are shared by the whole test program. Tests either call run_job and wait for the answer, or call
// start_job and cancel from the test's thread.
class MeetingJobs : public TranscriptionHome {
 protected:
  // Short silence serves as the recording: the stand-in writes the
  // transcripts, and no spoken media has to be made.
  void SetUp() override {}
  const fs::path& recording() { return silence_of(2); }

  base::Result<media::TranscriptionResult> run_job(const fs::path& input, std::string_view job_id = kJobId,
                                                   bool real_engine = false) {
    return meeting::transcribe_meeting_media(host(real_engine), registry_, input.string(), out().string(), "en",
                                             job_id, limits_);
  }
  // The input is copied into the lambda, so a temporary path is fine. A future from std::async
  // waits in its destructor, so a test that stops early still sees the job end before the
  // fixture's members go away.
  std::future<base::Result<media::TranscriptionResult>> start_job(const fs::path& input) {
    return std::async(std::launch::async, [this, input] { return run_job(input); });
  }
  // Keys in extra replace the defaults of the same name, so a test names just what differs, such
  // as {"sleep", 30}.
  void configure_outputs(Json extra = Json::object()) {
    Json config = {{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}};
    config.update(extra);
    configure_fake(config);
  }
  // The stand-in's pid once it has started and logged.
  int fake_pid() {
    EXPECT_TRUE(test_support::eventually([&] { return fs::exists(fake_log_); }));
    return fake_record()["pid"].get<int>();
  }
  // The full run of events as exact text, key order included, for example
  // {"jobId":"meeting-2024-01","phase":"preparing","progress":5} after the event name. Tests of
  // stopped jobs compare against the front part of this list.
  std::vector<std::string> meeting_events(std::string_view job_id = kJobId) {
    std::vector<std::string> expected;
    for (const auto& [phase, progress] : std::vector<std::pair<std::string, int>>{
             {"preparing", 5}, {"transcribing", 15}, {"publishing", 95}, {"complete", 100}}) {
      expected.push_back("meeting-transcription-progress {\"jobId\":\"" + std::string(job_id) + "\",\"phase\":\"" +
                         phase + "\",\"progress\":" + std::to_string(progress) + "}");
    }
    return expected;
  }

  // Members are built in the order they are declared, and the registry takes the clock, so clock_
  // has to stay above registry_.
  test_support::ManualClock clock_;
  meeting::MeetingJobRegistry registry_{clock_};
  meeting::MeetingProcessLimits limits_;
};

TEST_F(MeetingJobs, JobIdsAreCheckedTheSameWayByTheRunAndTheCancel) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The length limit is 80: eighty letters pass and eighty-one fail. An underscore, an empty id
  // and a leading space are refused too.
  const std::vector<Case> cases{{kJobId, true}, {"a_b", false}, {"", false}, {std::string(81, 'a'), false},
                                {std::string(80, 'Z'), true}, {" meeting", false}};
  for (const auto& c : cases) {
    auto cancelled = registry_.cancel_transcription_job(c.id);
    if (c.valid) {
      EXPECT_EQ(cancelled, base::Result<bool>(true)) << c.id;
    } else {
      EXPECT_EQ(cancelled, base::Result<bool>(base::fail("meeting:invalid-job"))) << c.id;
      // The busy flag was taken and given back before the id was judged.
      EXPECT_EQ(run_job(recording(), c.id).error(), "meeting:invalid-job") << c.id;
      EXPECT_TRUE(native_runtime::core::conversion::begin_conversion().has_value());
    }
  }
  // The two valid ids had no running job, so their cancels were remembered. The refused ids left
  // no entry behind.
  EXPECT_EQ(registry_.pending_count(), 2u);
  EXPECT_TRUE(events().empty());
}

TEST_F(MeetingJobs, ACancelSentBeforeItsJobStopsItForSixtySeconds) {
  configure_outputs();
  ASSERT_EQ(registry_.cancel_transcription_job(kJobId), base::Result<bool>(true));
  // One millisecond short of the limit the cancel still counts. Further down, at exactly 60,000
  // ms, it has expired and the job runs.
  clock_.advance(59'999ms);
  EXPECT_EQ(run_job(recording()).error(), "transcription:cancelled");
  // No ffmpeg log, work folder or output folder: the remembered cancel is honoured before the job
  // touches the disk or starts a program.
  EXPECT_FALSE(fs::exists(ffmpeg_log_));
  EXPECT_FALSE(fs::exists(work_root()));
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(registry_.is_pending(kJobId)) << "the job consumed it";
  EXPECT_EQ(registry_.current(), nullptr);

  // A fresh cancel is needed here because the first run used up the earlier one.
  ASSERT_EQ(registry_.cancel_transcription_job(kJobId), base::Result<bool>(true));
  clock_.advance(60'000ms);
  auto result = run_job(recording());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events(), meeting_events());
  EXPECT_EQ(registry_.current(), nullptr);
}

TEST_F(MeetingJobs, TheRememberedCancelsEmptyThemselvesAtSixtyFour) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(registry_.cancel_transcription_job("pending-" + std::to_string(i)).value());
  EXPECT_EQ(registry_.pending_count(), 64u);
  // The 65th id finds 64 live entries, so all of them are dropped and it alone is stored, which
  // gives a count of 1 and not 65.
  ASSERT_TRUE(registry_.cancel_transcription_job("pending-64").value());
  EXPECT_EQ(registry_.pending_count(), 1u);
  EXPECT_TRUE(registry_.is_pending("pending-64"));
  // Expired ones go first, so a full map of old entries is not emptied.
  clock_.advance(60s);
  // By now pending-64 is 60 s old and is dropped when the fresh ids arrive. Had it stayed, the
  // count would be 64.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(registry_.cancel_transcription_job("fresh-" + std::to_string(i)).value());
  EXPECT_EQ(registry_.pending_count(), 63u);
  EXPECT_FALSE(registry_.is_pending("pending-64"));
}

TEST_F(MeetingJobs, AReleaseComingLateLeavesANewerJobRegistered) {
  auto first = registry_.register_meeting_job("first");
  ASSERT_TRUE(first);
  // Only one job may be registered at a time, whatever its id.
  EXPECT_EQ(registry_.register_meeting_job("second").error(), "meeting:busy");
  // The guard sits in an optional so that its destructor can be run at a chosen moment, after the
  // newer job has been registered.
  std::optional<meeting::MeetingJobGuard> late(std::in_place, registry_, *first);
  registry_.release(*first);
  // The same id is used on purpose: a release that compared ids alone would remove this newer job
  // when the old guard goes.
  auto second = registry_.register_meeting_job("first");
  ASSERT_TRUE(second);
  late.reset();
  EXPECT_EQ(registry_.current(), *second);
  EXPECT_EQ(registry_.cancel_transcription_job("first"), base::Result<bool>(true));
  // The cancel reached the newer job, and a cancelled job can no longer commit, so its results
  // would not be published.
  EXPECT_TRUE(meeting::check_meeting_job_cancelled(**second).error() == "transcription:cancelled");
  EXPECT_EQ(meeting::commit_meeting_job(**second).error(), "transcription:cancelled");
}

TEST_F(MeetingJobs, ACancelWhileWhisperRunsEndsItAndLeavesNothing) {
  configure_outputs({{"sleep", 30}});
  auto job = start_job(recording());
  // Waiting for the pid makes sure whisper has started, so the cancel lands in the transcribing
  // phase and not before it.
  const int pid = fake_pid();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(registry_.cancel_transcription_job(kJobId), base::Result<bool>(true));
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  // The delay is printed for information only; the one bound that is tested is the 20 s wait
  // above.
  std::cout << "whisper-cli ended " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()
            << " ms after the cancel\n";
  EXPECT_EQ(job.get().error(), "transcription:cancelled");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(folder_is_empty(out()));
  EXPECT_TRUE(folder_is_empty(work_root()));
  const auto all = meeting_events();
  // Just the first two events, preparing and transcribing, were sent. A cancelled job sends no
  // closing event.
  EXPECT_EQ(events(), std::vector<std::string>(all.begin(), all.begin() + 2));
  EXPECT_EQ(registry_.current(), nullptr);
}

TEST_F(MeetingJobs, ACancelWhileFfmpegConvertsEndsItDuringPreparing) {
  configure_outputs();
  const fs::path pid_file = home_.root() / "ffmpeg.pid";
  // Reads its input at the recording's own pace, so it is still converting.
  make_executable(ffmpeg_, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec /usr/bin/ffmpeg -re \"$@\"\n");
  auto job = start_job(silence_of(60));
  // The shell creates the file before echo fills it, so the size is checked as well; otherwise the
  // read could find no number.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const int pid = std::stoi(test_support::read_text(pid_file));
  ASSERT_EQ(registry_.cancel_transcription_job(kJobId), base::Result<bool>(true));
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(job.get().error(), "transcription:cancelled");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(fake_log_));
  EXPECT_TRUE(folder_is_empty(work_root()));
  EXPECT_EQ(events(), std::vector<std::string>{meeting_events().front()});
}

TEST_F(MeetingJobs, ACancelAfterPublishingBeganIsRefusedAndTheJobCompletes) {
  configure_outputs();
  std::optional<base::Result<bool>> late_cancel;
  auto hosted = host(false);
  // The original emit is copied first so that the wrapper can still pass every event on and the
  // recorded list stays complete.
  auto emit = hosted.emit;
  hosted.emit = [&](std::string_view event, std::string_view payload) {
    // The cancel is sent from inside the publishing event, on the job's own thread, so it arrives
    // at exactly that step without any timing.
    if (payload.find("\"publishing\"") != std::string_view::npos) late_cancel = registry_.cancel_transcription_job(kJobId);
    return emit(event, payload);
  };
  auto result = meeting::transcribe_meeting_media(hosted, registry_, recording().string(), out().string(),
                                                  "en", kJobId, limits_);
  ASSERT_TRUE(result) << result.error();
  // The expected value is a successful answer of false. An error, or an event that never came and
  // left the optional empty, would fail here.
  EXPECT_EQ(late_cancel, std::optional<base::Result<bool>>(false));
  EXPECT_EQ(result->raw_json_path, (out() / "silence-2_transcript.json").string());
  EXPECT_TRUE(fs::exists(out() / "silence-2_transcript.txt"));
  EXPECT_EQ(events(), meeting_events());
}

TEST_F(MeetingJobs, CancelConvertEndsTheJobAtItsNextCheck) {
  configure_outputs({{"sleep", 30}});
  auto job = start_job(recording());
  const int pid = fake_pid();
  // With no pid in the shared slot, the call below has no tracked child of this job to kill, so
  // the job has to notice the request and end its child itself.
  EXPECT_EQ(native_runtime::core::conversion::CONVERSION_CHILD_PID.load(), 0u) << "the job keeps its child itself";
  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(job.get().error(), "transcription:cancelled");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(MeetingJobs, TheInputMayBeAtMost512MiB) {
  // 512 x 1024 x 1024 is 536870912, which is still accepted; one byte more is too large.
  for (const auto& [bytes, expected] : std::vector<std::pair<std::uint64_t, std::string>>{
           {536870912, "transcription:invalid-output"}, {536870913, "meeting:file-large"}}) {
    const fs::path input = home_.documents() / ("recording-" + std::to_string(bytes) + ".wav");
    std::ofstream(input).close();
    // Growing an empty file sets its length without writing the data, so on file systems with
    // sparse files half a gigabyte costs almost no disk space.
    fs::resize_file(input, bytes);
    // A blank output folder fails its check, which comes after the size check.
    auto result = meeting::transcribe_meeting_media(host(false), registry_, input.string(), " ", "en", kJobId);
    EXPECT_EQ(result.error(), expected) << bytes;
    fs::remove(input);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(MeetingJobs, ARecordingPastTwoHoursFailsItsWavCheckBeforeTranscribing) {
  configure_outputs();
  EXPECT_EQ(run_job(silence_of(7300)).error(), "meeting:duration-limit");
  EXPECT_EQ(events(), std::vector<std::string>{meeting_events().front()});
  const auto argv = ffmpeg_argv();
  // The slice below steps back seven places from the end, which needs at least seven arguments.
  ASSERT_GE(argv.size(), 7u);
  // The last argument is left out of the slice. The -t 7201 stops the conversion one second past
  // two hours, so a 7300 s recording yields just enough sound to be seen as too long.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 7, argv.end() - 1),
            (std::vector<std::string>{"-t", "7201", "-map_metadata", "-1", "-f", "wav"}));
  EXPECT_FALSE(fs::exists(fake_log_));
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(MeetingJobs, ATwoHourRecordingIsTranscribedWithTheJobsOwnEvents) {
  configure_outputs();
  // Exactly 7200 s is still allowed; the limit refuses only what is longer.
  auto result = run_job(silence_of(7200), "meeting-7200");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events(), meeting_events("meeting-7200")) << "no transcription-progress";
  EXPECT_TRUE(fs::exists(out() / "silence-7200_transcript.srt"));
}

TEST_F(MeetingJobs, AChildPastItsTimeLimitIsEnded) {
  configure_outputs({{"sleep", 5}});
  // Set before the run, because run_job hands limits_ over when it starts the job.
  limits_.child_time_limit = 1s;
  EXPECT_EQ(run_job(recording()).error(), "meeting:timeout");
  EXPECT_TRUE(process_gone(fake_record()["pid"].get<int>()));
  EXPECT_TRUE(folder_is_empty(out()));
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(MeetingJobs, BothPipesAreDrainedAndEachKeepsItsFirst512KiB) {
  // Each stream gets 2 MiB, far more than a pipe holds. If either were left unread the child would
  // block on writing and never exit with 0.
  configure_outputs({{"flood", 2 * 1024 * 1024}, {"stderr", "first "}});
  auto job = registry_.register_meeting_job(kJobId);
  ASSERT_TRUE(job);
  auto run = meeting::run_meeting_job_process(*env_, **job, fake_engine_ / "resources/whisper/Release/whisper-cli",
                                              {"-of", (home_.root() / "flood").string()});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->stdout_bytes, std::string(524288, 'o'));
  EXPECT_EQ(run->stderr_bytes.size(), 524288u);
  // The opening stderr text counts towards the cap too: six bytes of "first " and then the flood,
  // 524288 in all.
  EXPECT_TRUE(run->stderr_bytes.starts_with("first eee"));

  EXPECT_TRUE((*job)->cancel());
  // This program does not exist, so trying to start it would give engine-failed, as the next case
  // shows. The cancelled answer proves the order of the checks.
  EXPECT_EQ(meeting::run_meeting_job_process(*env_, **job, "/nonexistent", {}).error(), "transcription:cancelled")
      << "checked before anything starts";
  auto other = meeting::MeetingTranscriptionJob("other", false);
  EXPECT_EQ(meeting::run_meeting_job_process(*env_, other, home_.root() / "missing-program", {}).error(),
            "transcription:engine-failed");
}

TEST_F(MeetingJobs, ASecondRunWhileOneRunsIsRefused) {
  configure_outputs({{"sleep", 30}});
  auto job = start_job(recording());
  // Called for its wait alone: the first job must be running before the second one asks.
  fake_pid();
  // The refusal is the conversion guard's text and not the registry's meeting:busy, so the guard
  // is asked first.
  EXPECT_EQ(run_job(recording(), "meeting-other").error(), "Another file conversion is already in progress");
  ASSERT_EQ(registry_.cancel_transcription_job(kJobId), base::Result<bool>(true));
  EXPECT_EQ(job.get().error(), "transcription:cancelled");
}

}  // namespace
}  // namespace transcription_test
