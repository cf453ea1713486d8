// The worker client against stub children (file-search-worker-stub, chosen
// as the Env's executable) and against the real worker.
#include "native_runtime/file_search/worker/worker_client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "os/system_env.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every process of the group `group` that has not ended, from /proc. Ended
// grandchildren wait there until the system's init collects them.
std::vector<int> group_members(int group) {
  // If /proc cannot be opened, the loop ends at once and the list stays empty.
  std::vector<int> members;
  DIR* dir = ::opendir("/proc");
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    // std::atoi gives 0 for names such as "self" or "meminfo", so entries that are not processes
    // drop out here.
    if (pid <= 0) continue;
    // A process may end between the listing and this open. The line then stays empty, rfind finds
    // no bracket and the entry is skipped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in brackets and may itself hold spaces or brackets, so the fixed
    // fields are taken from behind the last one: in "12 (a) b) S 1 12" the part scanned is " S 1
    // 12".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    // The parent is read just to reach the process group behind it.
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group && state != 'Z') {
      members.push_back(pid);
    }
  }
  if (dir) ::closedir(dir);
  return members;
}

// The temporary home's variables, with `executable` as the running program.
os::SystemEnv::Options env_options(const test_support::TempHome& home, const std::string& executable) {
  os::SystemEnv::Options options;
  for (const auto& [name, value] : home.environment()) options.variables[name] = value;
  // worker_command() takes its program from here, so this path decides whether a test runs a stub
  // or the real worker.
  options.executable = executable;
  return options;
}

// A stub child as the Env's executable, behaving as `mode` says.
class Stub {
 public:
  explicit Stub(std::string mode, std::size_t count = 0) : env_(env_options(home_, PLOVARIX_WORKER_STUB_EXE)) {
    env_.set_variable("PLOVARIX_WORKER_STUB", mode);
    env_.set_variable("PLOVARIX_WORKER_STUB_COUNT", std::to_string(count));
    env_.set_variable("PLOVARIX_WORKER_STUB_PID_FILE", pid_file());
  }
  os::Env& env() { return env_; }
  WorkerCommand command() { return worker_command(env()).value(); }
  std::string pid_file() const { return (home_.tmp() / "stub.pid").string(); }
  // The file lies in this object's own temporary home, so another Stub's start does not show here.
  bool started() const { return std::filesystem::exists(pid_file()); }
  // Gives 0 while the file is missing or holds no number, so the result means something only once
  // the child has written it. The tests pass it to group_members() as a group id, which finds the
  // child's descendants only if the child leads a group of its own.
  int pid() const {
    std::ifstream in(pid_file());
    int value = 0;
    in >> value;
    return value;
  }

 private:
  // Must stay ahead of env_: members are initialised in the order of their declaration, and env_
  // is built from this home's variables.
  test_support::TempHome home_{"worker-client"};
  os::SystemEnv env_;
};

struct Ran {
  base::Result<std::uint64_t> outcome = 0;
  std::chrono::milliseconds elapsed{0};
  std::vector<IndexEntry> entries;
  std::vector<std::string> normalized;
  // An empty optional in the list is an answer without an image, while an empty list means that no
  // thumbnail answer reached the sink.
  std::vector<std::optional<std::vector<std::uint8_t>>> images;
};

// Runs one request against the stub and gathers what reaches the sink. These callbacks report
// success, so an error in `outcome` does not come from them. Tests that need a policy or a failing
// sink build their own.
Ran run(Stub& stub, WorkerRequest request, std::chrono::nanoseconds overall, const std::atomic<bool>& cancel) {
  Ran ran;
  WorkerSink sink;
  sink.entry = [&](IndexEntry entry) -> base::Status {
    ran.entries.push_back(std::move(entry));
    return {};
  };
  sink.normalized = [&](std::string path) -> base::Status {
    ran.normalized.push_back(std::move(path));
    return {};
  };
  sink.thumbnail = [&](std::optional<std::vector<std::uint8_t>> image) -> base::Status {
    ran.images.push_back(std::move(image));
    return {};
  };
  const auto start = Clock::now();
  ran.outcome = run_worker_request(std::move(request), stub.command(), overall, cancel, sink);
  // Covers starting the child and ending it as well as the answer, so a limit on `elapsed` also
  // bounds the cleanup.
  ran.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ran;
}

const std::string kRoot = "/srv/share";
WorkerRequest scan_request() { return worker_request::Scan{os::encode_path_bytes(kRoot), std::nullopt}; }
WorkerRequest normalize_request() { return worker_request::Normalize{os::encode_path_bytes(kRoot)}; }
WorkerRequest thumbnail_request() {
  return worker_request::Thumbnail{os::encode_path_bytes(kRoot + "/a.png"), os::encode_path_bytes(kRoot)};
}

TEST(WorkerClient, CommandIsTheExecutableWithTheSwitchAlone) {
  os::SystemEnv env(os::SystemEnv::Options{.executable = std::filesystem::path("/opt/x/plovarix-desktop")});
  const auto command = worker_command(env).value();
  EXPECT_EQ(command.program, "/opt/x/plovarix-desktop");
  // The whole list is compared, so an additional argument fails the test too.
  EXPECT_EQ(command.args, std::vector<std::string>{"--file-search-filesystem"});
}

// Pairs each stub behaviour with a request, since the same answer can be right for one kind and
// wrong for another: "normalized" completes a normalize but is a protocol error for a scan. The
// neighbouring counts mark the limits: 128 rows or 73728 image bytes pass, and one more of either
// is refused. An answer that breaks off inside a frame gives the worker code, not the protocol
// code.
TEST(WorkerClient, OutcomeTableOfStubChildren) {
  struct Case {
    std::string mode;
    std::size_t count;
    WorkerRequest request;
    // The number expected on success, or the error code; the loop chooses its check by the
    // alternative held. Numbers are spelled std::uint64_t{...} because a plain int would be a
    // narrowing conversion, which the variant does not accept.
    std::variant<std::uint64_t, const char*> outcome;
  };
  const std::vector<Case> cases{
      {"half-frame", 0, scan_request(), "file-search:worker"},
      {"normalized", 0, scan_request(), "file-search:protocol"},
      {"normalized", 0, normalize_request(), std::uint64_t{0}},
      {"rows", 128, scan_request(), std::uint64_t{7}},
      {"rows", 129, scan_request(), "file-search:protocol"},
      {"rows", 1, normalize_request(), "file-search:protocol"},
      {"image", 73728, thumbnail_request(), std::uint64_t{0}},
      {"image", 73729, thumbnail_request(), "file-search:protocol"},
      {"error", 0, scan_request(), "file-search:scope-unavailable"},
      {"root-row", 0, scan_request(), "file-search:forbidden"},
      {"no-thumbnail", 0, worker_request::Reveal{os::encode_path_bytes(kRoot + "/a"), os::encode_path_bytes(kRoot)},
       std::uint64_t{0}},
  };
  const std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    Stub stub(c.mode, c.count);
    const auto ran = run(stub, c.request, 10s, cancel);
    if (const auto* code = std::get_if<const char*>(&c.outcome)) {
      EXPECT_EQ(ran.outcome.error(), *code) << c.mode << " " << c.count;
    } else {
      EXPECT_EQ(ran.outcome.value(), std::get<std::uint64_t>(c.outcome)) << c.mode;
    }
    // Far below the 10 s allowed for the run, so a child that is ended only by that deadline fails
    // here.
    EXPECT_LT(ran.elapsed, 2500ms) << c.mode;
    // Has to hold before pid() is used: without the file pid() gives 0, and the group check would
    // look at the wrong group.
    ASSERT_TRUE(stub.started()) << c.mode;
    EXPECT_TRUE(group_members(stub.pid()).empty()) << c.mode;
  }
}

TEST(WorkerClient, WhatTheSinkReceives) {
  const std::atomic<bool> cancel{false};
  {
    Stub stub("rows", 128);
    const auto ran = run(stub, scan_request(), 10s, cancel);
    ASSERT_EQ(ran.entries.size(), 128u);
    // A row carries a path, a size and a time; name, extension and parent are worked out from the
    // path. Row 5 has its own number in both name and size, so values mixed up between rows would
    // show.
    EXPECT_EQ(*ran.entries[5].path, kRoot + "/f5.txt");
    EXPECT_EQ(ran.entries[5].name, "f5.txt");
    EXPECT_EQ(ran.entries[5].extension, "txt");
    EXPECT_EQ(*ran.entries[5].parent, kRoot);
    EXPECT_EQ(ran.entries[5].size, 5u);
    EXPECT_EQ(ran.entries[5].modified, 100u);
    // The rows sent by the worker have no id field, so the entry arrives with 0.
    EXPECT_EQ(ran.entries[5].id, 0);
    EXPECT_TRUE(ran.entries[5].scanned);
  }
  {
    // The caller's policy drops what it excludes, without a count.
    Stub stub("rows", 3);
    const auto policy = build_scope_policy(Spec{kSpecVersion, {os::encode_path_bytes(kRoot + "/f1.txt")}, {}}).value();
    WorkerSink sink;
    // The sink holds just a pointer, so the policy has to outlive the run.
    sink.policy = &policy;
    std::vector<std::string> kept;
    sink.entry = [&](IndexEntry entry) -> base::Status {
      kept.push_back(*entry.path);
      return {};
    };
    // Stays at the 7 the stub reports, not 8, although f1.txt was dropped on this side.
    EXPECT_EQ(run_worker_request(scan_request(), stub.command(), 10s, cancel, sink).value(), 7u);
    EXPECT_EQ(kept, (std::vector<std::string>{kRoot + "/f0.txt", kRoot + "/f2.txt"}));
  }
  {
    // A failing sink ends the run with its own error.
    Stub stub("rows", 10);
    WorkerSink sink;
    int taken = 0;
    sink.entry = [&](IndexEntry) -> base::Status {
      return ++taken == 2 ? base::fail(std::string("file-search:storage")) : base::Status{};
    };
    EXPECT_EQ(run_worker_request(scan_request(), stub.command(), 10s, cancel, sink).error(), "file-search:storage");
    // Of the ten rows the sink saw two: after its failure it is not called again.
    EXPECT_EQ(taken, 2);
  }
  {
    Stub stub("image", 73728);
    const auto ran = run(stub, thumbnail_request(), 10s, cancel);
    ASSERT_EQ(ran.images.size(), 1u);
    EXPECT_EQ(ran.images[0]->size(), 73728u);
  }
  {
    Stub stub("normalized");
    const auto ran = run(stub, normalize_request(), 10s, cancel);
    EXPECT_EQ(ran.normalized, std::vector<std::string>{"/"});
  }
}

TEST(WorkerClient, NothingIsStartedForACancelledRunOrAnOversizedRequest) {
  {
    Stub stub("rows", 1);
    // Set before the run begins, so the cancellation must be noticed ahead of starting the child.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(run(stub, scan_request(), 10s, cancel).outcome.error(), "file-search:cancelled");
    EXPECT_FALSE(stub.started());
  }
  {
    // A thumbnail request whose text is exactly 524289 bytes: the fixed part
    // is {"action":"thumbnail","path":[],"root":[47]} and each path byte 65
    // adds three bytes ("65,"; the first two).
    const std::string fixed = R"({"action":"thumbnail","path":[],"root":[47]})";
    const std::size_t room = kMaxFrameBytes + 1 - fixed.size();  // bytes the path array adds
    // A list of n two-digit bytes takes 3n - 1 characters, as the last has no comma. Hence the
    // division of room + 1, not room.
    PathBytes path((room + 1) / 3, 65);
    // The fixed part has 44 characters, so room is 524245, and 524246 / 3 leaves 2. One more byte
    // then makes the text one character too long, and a single 7 in place of a 65 takes that back.
    if ((room + 1) % 3 != 0) {
      // Bytes of one digit ("7,") take two: trade some for an exact length.
      const std::size_t short_ones = 3 - (room + 1) % 3;
      path.resize(path.size() + 1, 65);
      for (std::size_t i = 0; i < short_ones; ++i) path[i] = 7;
    }
    WorkerRequest request = worker_request::Thumbnail{path, {47}};
    // Confirms the computed length first; if the written form changes, the test stops here instead
    // of checking a request of another size.
    ASSERT_EQ(serialize_worker_request(request).size(), kMaxFrameBytes + 1);
    Stub stub("rows", 1);
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(run(stub, request, 10s, cancel).outcome.error(), "file-search:scope");
    EXPECT_FALSE(stub.started());
  }
}

TEST(WorkerClient, SilentChildrenTimeOut) {
  const std::atomic<bool> cancel{false};
  struct Case {
    WorkerRequest request;
    std::chrono::seconds overall;
    std::chrono::milliseconds expected;
  };
  // The thumbnail's overall 3 s comes before its 8 s per message; a
  // normalize waits its 8 s per message.
  const std::vector<Case> cases{{thumbnail_request(), kThumbnailTimeout, 3000ms},
                                {normalize_request(), kNormalizeTimeout + 20s, 8000ms}};
  std::vector<std::thread> runs;
  // Sized before the threads start, so each run writes to its own element and the vector does not
  // move under them.
  std::vector<Ran> results(cases.size());
  std::vector<std::unique_ptr<Stub>> stubs;
  for (std::size_t i = 0; i < cases.size(); ++i) stubs.push_back(std::make_unique<Stub>("silent"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is copied because the loop goes on changing it. Everything else is captured by
    // reference and outlives the threads, which are joined below. Running side by side, the cases
    // take about 8 s instead of 11 s.
    runs.emplace_back([&, i] { results[i] = run(*stubs[i], cases[i].request, cases[i].overall, cancel); });
  }
  for (auto& thread : runs) thread.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].outcome.error(), "file-search:scope-timeout");
    // With the upper bound this gives 2.9 to 4.5 s for the thumbnail and 7.9 to 9.5 s for the
    // normalize, so neither can pass on the other's limit.
    EXPECT_GE(results[i].elapsed, cases[i].expected - 100ms);
    EXPECT_LT(results[i].elapsed, cases[i].expected + 1500ms);
    EXPECT_TRUE(group_members(stubs[i]->pid()).empty());
  }
}

TEST(WorkerClient, CancellingDuringAScanEndsItQuicklyAndLeavesNoProcess) {
  Stub stub("keepalive");
  std::atomic<bool> cancel{false};
  // A plain variable is enough: the canceller writes it, and this thread reads it only after the
  // join.
  Clock::time_point set_at;
  std::thread canceller([&] {
    // The stub has started and answers on.
    EXPECT_TRUE(test_support::eventually([&] { return stub.started(); }));
    // Taken before the flag is set, so the measured time cannot come out shorter than the real
    // reaction.
    set_at = Clock::now();
    cancel = true;
  });
  WorkerSink sink;
  const auto outcome = run_worker_request(scan_request(), stub.command(), kScanTimeout, cancel, sink);
  // Taken before the join, so waiting for the canceller is not counted.
  const auto ended = Clock::now();
  canceller.join();
  EXPECT_EQ(outcome.error(), "file-search:cancelled");
  // Well before the scan's own deadline; loose so a busy machine passes.
  EXPECT_LT(ended - set_at, 2s);
  EXPECT_TRUE(group_members(stub.pid()).empty());  // its grandchild too
}

TEST(WorkerClient, AChildThatLingersAfterItsAnswerIsEndedWithinTwoSeconds) {
  Stub stub("linger");
  const std::atomic<bool> cancel{false};
  const auto ran = run(stub, normalize_request(), 10s, cancel);
  // The answer stands even though the child had to be ended after giving it.
  EXPECT_EQ(ran.outcome.value(), 0u);
  EXPECT_LT(ran.elapsed, 2500ms);
  EXPECT_TRUE(group_members(stub.pid()).empty());
}

TEST(WorkerClient, ThumbnailChildrenRunBelowNormalWithCappedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a cap";
#endif
  const std::atomic<bool> cancel{false};
  {
    Stub stub("limits");
    const auto image = run_thumbnail_worker(stub.env(), kRoot + "/a.png", kRoot, cancel).value();
    ASSERT_TRUE(image);
    // In this mode the stub sends its limits as text in place of image bytes, and the client hands
    // them on unchanged.
    const std::string text(image->begin(), image->end());
    unsigned long long limit = 0, mapped = 0;
    int nice = -100;
    ASSERT_EQ(std::sscanf(text.c_str(), "as=%llu mapped=%llu nice=%d", &limit, &mapped, &nice), 3) << text;
    EXPECT_GT(mapped, 0u);
    // The cap is an allowance on top of what the child has mapped, not a fixed total. The 1 MiB of
    // tolerance covers mappings that change between setting the cap and reporting it.
    EXPECT_NEAR(static_cast<double>(limit), static_cast<double>(mapped + kThumbnailMemoryGrowthBytes), 1 << 20);
    // Compared with this process's own value, so the test also holds when it is itself started at
    // a lower priority: from 5 the child gets 15.
    EXPECT_EQ(nice, ::getpriority(PRIO_PROCESS, 0) + 10);
  }
  {
    // 512 MiB is more than the cap allows: the child ends without answering.
    Stub stub("allocate");
    EXPECT_EQ(run_thumbnail_worker(stub.env(), kRoot + "/a.png", kRoot, cancel).error(), "file-search:worker");
  }
  {
    Stub stub("no-thumbnail");
    // The same stub completes a reveal in the outcome table, but a thumbnail run does not accept
    // its answer.
    EXPECT_EQ(run_thumbnail_worker(stub.env(), kRoot + "/a.png", kRoot, cancel).error(), "file-search:protocol");
  }
  {
    Stub stub("image", 10);
    auto limiter = ThumbnailLimiter::create(1);
    // The job takes over the limiter's one permit, which leaves 0 available until the job is done.
    ThumbnailJob job{kRoot + "/a.png", std::make_shared<const std::string>(kRoot), nullptr, limiter->acquire()};
    EXPECT_EQ(limiter->available(), 0u);
    EXPECT_EQ(run_thumbnail_job(stub.env(), std::move(job)).value()->size(), 10u);
    // The job was moved into the run, so its permit is back once the run has returned.
    EXPECT_EQ(limiter->available(), 1u);
  }
}

TEST(WorkerClient, TheRealWorkerRunsEveryKindOfRequest) {
  const test_support::TempHome home("worker-real");
  os::SystemEnv env(env_options(home, PLOVARIX_DESKTOP_EXE));
  const test::OpenFolder folder;
  test::write_text(folder.path() / "a.txt", "a");
  test::write_text(folder.path() / "sub" / "b.txt", "bb");
  // The link leads back to the folder that holds it. A scan that followed it would report the same
  // files again; this one counts it as skipped.
  std::filesystem::create_directory_symlink(folder.path(), folder.path() / "link");
  const std::atomic<bool> cancel{false};

  std::vector<std::string> paths;
  const auto skipped = run_worker_blocking(env, folder.path().string(), cancel, std::nullopt,
                                           [&](std::vector<IndexEntry> batch) -> base::Status {
                                             for (const auto& entry : batch) paths.push_back(*entry.path);
                                             return {};
                                           });
  EXPECT_EQ(skipped.value(), 1u);  // the folder link
  // The scan's order is not part of what is checked, so the paths are sorted before they are
  // compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{folder / "a.txt", folder / "sub/b.txt"}));

  // A root the policy refuses is its error, before any child.
  EXPECT_EQ(run_worker_blocking(env, folder.path().string(), cancel, Spec{9, {}, {}},
                                [](std::vector<IndexEntry>) -> base::Status { return {}; })
                .error(),
            "file-search:scope-policy");

  // Starts empty, so a sink that is not called differs from one that receives an empty path.
  std::optional<std::string> normalized;
  WorkerSink sink;
  sink.normalized = [&](std::string path) -> base::Status {
    normalized = std::move(path);
    return {};
  };
  auto command = worker_command(env).value();
  EXPECT_EQ(run_worker_request(worker_request::Normalize{os::encode_path_bytes(folder / "link")}, command,
                               kNormalizeTimeout, cancel, sink)
                .value(),
            0u);
  EXPECT_EQ(normalized, folder.path().string());

  // A file that yields no picture is a success with an empty optional, not an error.
  EXPECT_EQ(run_thumbnail_worker(env, folder / "a.txt", folder.path().string(), cancel).value(), std::nullopt);
  // Every failure inside the child reaches the parent as one code.
  EXPECT_EQ(run_thumbnail_worker(env, "/elsewhere/a.txt", folder.path().string(), cancel).error(),
            "file-search:scope-unavailable");
}

}  // namespace
}  // namespace native_runtime::file_search
