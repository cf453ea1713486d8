// The preview engine: the registry's ids, limits, cancels and expiry, and
// the job runner's race, caps and time limit, with shell scripts as children.
#include "native_runtime/media/preview_engine.h"

#include <atomic>
#include <future>
#include <stdexcept>

#include "media_test_support.h"
#include "native_runtime/media/video_preview.h"
#include "os/test_support.h"
#include "support/eventually.h"

namespace {

using namespace media_test;
namespace media = native_runtime::media;
using SlotKind = media::PreviewJobRegistry::SlotKind;

// A lookup that fails is recorded as a test failure and then returned as nullopt, so a check for
// an absent slot cannot pass quietly when the lookup itself went wrong.
std::optional<SlotKind> slot(media::PreviewJobRegistry& registry, std::string_view id) {
  auto found = registry.slot_of(id);
  EXPECT_TRUE(found) << found.error();
  return found ? *found : std::nullopt;
}

// A process that ended: no /proc entry, or a zombie waiting for init.
bool gone(int pid) {
  const auto info = os_test::proc_info(pid);
  return !info || info->state == 'Z';
}

// `cap` bounds stdout only. The default limit of 30 seconds leaves a short script ample time, so a
// test that expects another outcome does not meet the timeout first.
media::PreviewJob shell_job(const std::string& script, std::size_t cap, std::chrono::seconds limit = std::chrono::seconds(30)) {
  media::PreviewJob job;
  job.time_limit = limit;
  job.stdout_cap = cap;
  job.command.program = "/bin/sh";
  job.command.args = {"-c", script};
  return job;
}

TEST(PreviewRequestIds, RuleOnRegisterAndCancel) {
  media::PreviewJobRegistry registry;
  // Five characters and 59 more make 64, the longest id that is taken. The first five cover the
  // accepted kinds of character: capital and small letters, digits and the hyphen.
  const std::string longest = "Az09-" + std::string(59, 'x');
  ASSERT_EQ(longest.size(), 64u);
  auto taken = media::register_preview_job(registry, longest);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(media::cancel_video_preview_job(registry, longest));
  // Refused in turn: empty, 65 characters, an underscore, a space, and a letter outside ASCII (two
  // bytes in UTF-8). Cancelling applies the same rule as registering, so neither call can leave a
  // slot under such an id.
  for (const std::string& id : {std::string(), longest + "y", std::string("a_b"), std::string("a b"), std::string("\xC3\xA9")}) {
    auto refused = media::register_preview_job(registry, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "video-preview:invalid-request") << id;
    EXPECT_EQ(media::cancel_video_preview_job(registry, id).error(), "video-preview:invalid-request") << id;
  }
}

TEST(PreviewRequestIds, GeneratedIdsCountFromZero) {
  media::PreviewJobRegistry registry;
  auto first = media::register_preview_job(registry, std::nullopt);
  auto second = media::register_preview_job(registry, std::nullopt);
  ASSERT_TRUE(first && second);
  // Both registrations are still held by their locals, which keeps both slots Running for the
  // lookups below.
  EXPECT_EQ(first->request_id(), "legacy-0");
  EXPECT_EQ(second->request_id(), "legacy-1");
  EXPECT_EQ(slot(registry, "legacy-0"), SlotKind::Running);
  EXPECT_EQ(slot(registry, "legacy-1"), SlotKind::Running);
}

TEST(PreviewRegistry, BusyRunningIdAndEightRunning) {
  media::PreviewJobRegistry registry;
  // The vector keeps the registrations alive. One that went out of scope in the loop would release
  // its slot, and eight would never run at once.
  std::vector<media::PreviewRegistration> held;
  for (int i = 0; i < 8; ++i) {
    auto taken = media::register_preview_job(registry, "job-" + std::to_string(i));
    ASSERT_TRUE(taken) << taken.error();
    held.push_back(std::move(*taken));
  }
  EXPECT_EQ(media::register_preview_job(registry, std::string("job-0")).error(), "video-preview:busy");
  // The refused repeat must not disturb the job that holds the id: its cancel is not sent and its
  // slot stays Running.
  EXPECT_FALSE(held[0].cancel_sent());
  EXPECT_EQ(slot(registry, "job-0"), SlotKind::Running);
  EXPECT_EQ(media::register_preview_job(registry, std::string("job-8")).error(), "video-preview:busy");
  held.pop_back();  // released on destruction
  EXPECT_EQ(slot(registry, "job-7"), std::nullopt);
  // With job-7 released, seven are running, so the id that was refused above now gets the eighth
  // place.
  EXPECT_TRUE(media::register_preview_job(registry, std::string("job-8")));
}

TEST(PreviewRegistry, CancelBeforeRegisterIsConsumedOnce) {
  media::PreviewJobRegistry registry;
  // No job has this id yet, so the cancel is kept as a Cancelled slot. The next registration of
  // the id is refused and uses that slot up, and the one after it finds the id free.
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "early"));
  EXPECT_EQ(slot(registry, "early"), SlotKind::Cancelled);
  EXPECT_EQ(media::register_preview_job(registry, std::string("early")).error(), "video-preview:cancelled");
  EXPECT_TRUE(media::register_preview_job(registry, std::string("early")));
}

TEST(PreviewRegistry, CancelSendsAndReleaseClearsTheRecord) {
  media::PreviewJobRegistry registry;
  auto taken = media::register_preview_job(registry, std::string("run"));
  ASSERT_TRUE(taken);
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "run"));
  EXPECT_TRUE(taken->cancel_sent());
  // Cancelling a running job changes the kind of its slot but does not remove it; the slot goes
  // when the registration is released.
  EXPECT_EQ(slot(registry, "run"), SlotKind::Cancelled);
  { media::PreviewRegistration done = std::move(*taken); }
  // The move handed the duty to release over to `done`, so the end of the inner block cleared the
  // slot although `taken` itself is still in scope.
  EXPECT_EQ(slot(registry, "run"), std::nullopt);
  EXPECT_TRUE(media::register_preview_job(registry, std::string("run")));
}

TEST(PreviewRegistry, AtMost256Slots) {
  media::PreviewJobRegistry registry;
  // Cancels for ids that nobody registered take slots too, so 256 of them fill the registry
  // without a single running job.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(media::cancel_video_preview_job(registry, "c" + std::to_string(i)));
  EXPECT_EQ(*registry.slot_count(), 256u);
  EXPECT_EQ(media::register_preview_job(registry, std::string("fresh")).error(), "video-preview:busy");
  // A cancel that finds the registry full still reports success, but it is not stored: the count
  // stays at 256 and "fresh" has no slot.
  EXPECT_TRUE(media::cancel_video_preview_job(registry, "fresh"));
  EXPECT_EQ(*registry.slot_count(), 256u);
  EXPECT_EQ(slot(registry, "fresh"), std::nullopt);
}

TEST(PreviewRegistry, CancelsOlderThan180SecondsArePurged) {
  // The registry reads its time, in milliseconds, from this variable, so the test can age the
  // cancels without waiting.
  std::atomic<std::uint64_t> now{5'000'000};
  media::PreviewJobRegistry registry([&] { return now.load(); });
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "old"));
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "edge"));
  now += 180'000;
  // At an age of exactly 180,000 ms a cancel still counts: "edge" is refused, and "old" keeps its
  // slot through the same registration. One second later "old" is past the limit, so its id
  // registers as if it had never been cancelled.
  EXPECT_EQ(media::register_preview_job(registry, std::string("edge")).error(), "video-preview:cancelled");
  EXPECT_EQ(slot(registry, "old"), SlotKind::Cancelled);
  now += 1'000;
  EXPECT_TRUE(media::register_preview_job(registry, std::string("old")));
}

TEST(PreviewRegistry, AnOperationThatFailsUnderTheLockLeavesItUnusable) {
  bool explode = false;
  // The registry calls this clock while it registers a job, which lets the test raise an exception
  // in the middle of that operation.
  media::PreviewJobRegistry registry([&]() -> std::uint64_t {
    if (explode) throw std::runtime_error("clock failed");
    return 0;
  });
  auto held = media::register_preview_job(registry, std::string("held"));
  ASSERT_TRUE(held);
  explode = true;
  // The exception reaches the caller and leaves the registry poisoned. The clock works again
  // afterwards, yet both registering and cancelling answer engine-failed from then on.
  EXPECT_ANY_THROW(base::ignore_result(media::register_preview_job(registry, std::string("x")), "it throws"));
  explode = false;
  EXPECT_EQ(media::register_preview_job(registry, std::string("y")).error(), "video-preview:engine-failed");
  EXPECT_EQ(media::cancel_video_preview_job(registry, "held").error(), "video-preview:engine-failed");
  media::release_preview_job(registry, "held");  // does nothing
  // The job registered earlier sees nothing of this: the refused cancel did not send its signal,
  // and the release did not erase the slot, which would have dropped the sender.
  EXPECT_FALSE(held->cancel_sent());
  EXPECT_FALSE(held->sender_dropped());
}

TEST(PreviewRegistry, ASpentSignalRunsWithoutACancelBranch) {
  media::PreviewJobRegistry registry;
  auto earlier = media::register_preview_job(registry, std::string("same"));
  ASSERT_TRUE(earlier);
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "same"));
  // The cancel above turned the slot into a Cancelled one, and this refused registration consumes
  // it. `earlier` is still alive, but its id is free again, so `later` can take it.
  ASSERT_EQ(media::register_preview_job(registry, std::string("same")).error(), "video-preview:cancelled");
  auto later = media::register_preview_job(registry, std::string("same"));
  ASSERT_TRUE(later);
  { media::PreviewRegistration ended = std::move(*earlier); }  // removes the later render's slot
  // Release goes by id alone, so ending `earlier` erased the slot that belonged to `later`. Its
  // sender is gone without a cancel having been sent, and the runner must not take that for a
  // cancel: the job below runs to its end.
  EXPECT_TRUE(later->sender_dropped());
  EXPECT_FALSE(later->cancel_sent());
  auto bytes = media::start_preview_job(shell_job("printf done", 100), std::move(*later));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "done");
}

class PreviewJobs : public MediaHome {
 protected:
  fs::path pid_file() const { return root() / "child.pid"; }
  // The leading zero lets an empty file read as 0 instead of making std::stoi throw. A pid of 123
  // becomes "0123", which is still 123 because std::stoi reads base ten by default.
  int recorded_pid() const { return std::stoi("0" + test_support::read_text(pid_file())); }
  // `$$` is the shell's own pid. A later `exec` keeps it, so the recorded number also names the
  // program that replaces the shell.
  std::string record_pid() const { return "echo $$ > '" + pid_file().string() + "'; "; }
};

TEST_F(PreviewJobs, CapsExitCodesAndTimeLimit) {
  media::PreviewJobRegistry registry;
  const std::size_t cap = media::kFrameOutputCap;
  // Each run registers the same id, "cap". This works only because start_preview_job takes the
  // registration over and has released it by the time it returns, whatever the outcome.
  const auto start = [&](const media::PreviewJob& job) {
    auto taken = media::register_preview_job(registry, std::string("cap"));
    EXPECT_TRUE(taken);
    return media::start_preview_job(job, std::move(*taken));
  };

  // 8,388,608 bytes fill the cap exactly and pass; the next job writes one byte more and fails.
  auto exact = start(shell_job("head -c 8388608 /dev/zero", cap));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 8'388'608u);
  EXPECT_EQ(exact->find_first_not_of('\0'), std::string::npos);

  // After writing too much, this script would sleep for 30 seconds. The pid check that follows
  // shows that the runner ended it and did not merely stop reading.
  EXPECT_EQ(start(shell_job(record_pid() + "head -c 8388609 /dev/zero; exec sleep 30", cap)).error(),
            "video-preview:output-too-large");
  EXPECT_TRUE(gone(recorded_pid()));
  // stderr has a limit of its own, 65,536 bytes. One byte more fails the job although stdout holds
  // a single byte; exactly that many is accepted.
  EXPECT_EQ(start(shell_job("head -c 65537 /dev/zero >&2; printf x", cap)).error(), "video-preview:output-too-large");
  EXPECT_EQ(start(shell_job("head -c 65536 /dev/zero >&2; printf x", cap)), std::string("x"));
  // start_preview_job wants both an exit code of 0 and some output: success without bytes and
  // bytes with exit code 2 are the same error.
  EXPECT_EQ(start(shell_job("exit 0", cap)).error(), "video-preview:engine-failed");
  EXPECT_EQ(start(shell_job("printf x; exit 2", cap)).error(), "video-preview:engine-failed");
  EXPECT_EQ(start(shell_job(record_pid() + "exec sleep 30", cap, std::chrono::seconds(1))).error(),
            "video-preview:timeout");
  EXPECT_TRUE(gone(recorded_pid()));
  EXPECT_EQ(slot(registry, "cap"), std::nullopt);

  auto taken = media::register_preview_job(registry, std::string("run"));
  ASSERT_TRUE(taken);
  // run_preview_job passes no judgement on the result: empty output and a nonzero exit code come
  // back as values. It also only borrows the registration, so the slot is still Running after two
  // runs.
  auto empty = media::run_preview_job(shell_job("echo report >&2; exit 0", cap), *taken);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->exit_code, 0);
  EXPECT_EQ(empty->stdout_bytes, "");
  EXPECT_EQ(empty->stderr_bytes, "report\n");
  auto failed = media::run_preview_job(shell_job("exit 3", cap), *taken);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(slot(registry, "run"), SlotKind::Running);

  media::PreviewJob missing = shell_job("", cap);
  missing.command.program = root() / "no-such-program";
  EXPECT_EQ(media::run_preview_job(missing, *taken).error(), "video-preview:engine-failed");
}

TEST_F(PreviewJobs, CancelEndsTheChildAndItsOwnChild) {
  media::PreviewJobRegistry registry;
  auto taken = media::register_preview_job(registry, std::string("play"));
  ASSERT_TRUE(taken);
  const fs::path helper_pid = root() / "helper.pid";
  // The registration can only be moved, so the lambda owns it and is mutable to pass it on. The
  // async policy forces a thread of its own, which leaves this one free to cancel while the job
  // runs.
  auto running = std::async(std::launch::async, [&, registration = std::move(*taken)]() mutable {
    return media::start_preview_job(
        shell_job(record_pid() + "sleep 60 & echo $! > '" + helper_pid.string() + "'; wait", 100),
        std::move(registration));
  });
  // The script writes the helper's pid after its own, so once this file has text the shell's pid
  // can be read too.
  ASSERT_TRUE(test_support::eventually([&] { return !test_support::read_text(helper_pid).empty(); }));
  const int shell_pid = recorded_pid();
  const int helper = std::stoi(test_support::read_text(helper_pid));
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "play"));
  EXPECT_EQ(running.get().error(), "video-preview:cancelled");
  EXPECT_TRUE(gone(shell_pid));
  // The helper is a child of the shell, not of the runner, so its end may show a little after the
  // job has returned. It is polled for, while the shell must be gone at once.
  EXPECT_TRUE(test_support::eventually([&] { return gone(helper); }));
  EXPECT_EQ(slot(registry, "play"), std::nullopt);
  // The cancel left no mark behind, so the same id registers and runs again.
  auto again = media::register_preview_job(registry, std::string("play"));
  ASSERT_TRUE(again);
  EXPECT_EQ(media::start_preview_job(shell_job("printf ok", 100), std::move(*again)), std::string("ok"));
}

TEST_F(PreviewJobs, CancelSentBeforeTheStartStartsNothing) {
  media::PreviewJobRegistry registry;
  auto taken = media::register_preview_job(registry, std::string("early"));
  ASSERT_TRUE(taken);
  ASSERT_TRUE(media::cancel_video_preview_job(registry, "early"));
  EXPECT_EQ(media::run_preview_job(shell_job(record_pid(), 100), *taken).error(), "video-preview:cancelled");
  // The script's only act is to write this file, so its absence shows that no child ran.
  EXPECT_FALSE(fs::exists(pid_file()));
}

}  // namespace
