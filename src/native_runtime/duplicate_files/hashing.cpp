#include "native_runtime/duplicate_files/hashing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

#include "base/cores.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "os/file_attributes.h"

namespace native_runtime::duplicate_files {
namespace {

namespace scan_safety = core::scan_safety;
namespace scan_sessions = core::scan_sessions;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string_view final_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reads up to `count` bytes at `offset`, retrying interrupted and short reads
// until the end of the file: how many were read, or none on an error.
std::optional<std::size_t> read_at(int fd, std::uint64_t offset, char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The threads that work large groups, started once for the process and
// shared by every scan: a pass hands them its two workers instead of
// starting two threads of its own per group.
class HashPool {
 public:
  static HashPool& shared() {
    static HashPool pool(std::max(2u, base::usable_cores()));
    return pool;
  }

  // Runs every job on the pool's threads and waits until all have ended.
  void run_all(std::vector<std::function<void()>>& jobs) {
    std::mutex done_lock;
    std::condition_variable done;
    std::size_t left = jobs.size();
    {
      std::lock_guard lock(lock_);
      for (auto& job : jobs)
        queue_.push_back([&job, &done_lock, &done, &left] {
          job();
          std::lock_guard guard(done_lock);
          if (--left == 0) done.notify_all();
        });
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) wake_.notify_one();
    std::unique_lock wait(done_lock);
    done.wait(wait, [&] { return left == 0; });
  }

  ~HashPool() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();
  }

 private:
  explicit HashPool(unsigned count) {
    // The digest library sets up its process-wide state before the pool
    // exists, so that it is torn down at exit only after the pool's threads
    // have ended and released their own.
    { os::Sha256 first_use; }
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
  }

  void serve() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

struct PassContext {
  DuplicateScanState& state;
  // Each index goes to one worker, which moves its candidate on.
  CandidateGroup& candidates;
  bool sample;
  std::atomic<std::uint64_t> next{0};
  std::mutex results_lock;
  std::map<os::Sha256Digest, CandidateGroup> results;
};

base::Result<os::Sha256Digest> digest_file(PassContext& pass, Candidate& candidate, std::vector<char>& buffer) {
  DuplicateScanState& state = pass.state;
  auto opened = open_walked_candidate(state.env(), candidate.path, candidate.root_device);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->info.size;
  os::Sha256 sha;
  std::uint64_t read = 0;
  if (pass.sample && size > kWholeReadLimit) {
    for (std::uint64_t offset : {std::uint64_t{0}, size - kSampleBytes}) {
      if (auto live = scan_sessions::check_scan_session(*state.session); !live) return std::unexpected(live.error());
      auto got = read_at(fd, offset, buffer.data(), kSampleBytes);
      if (!got || *got != kSampleBytes) return failure(kCannotReadFile);
      sha.update(std::string_view(buffer.data(), kSampleBytes));
      state.update_progress([](DuplicateScanProgress& p) { p.read_bytes += kSampleBytes; });
    }
  } else {
    // Reads stop at the size the open reported, so the last block needs no
    // second read to find the end; the byte comparison settles equality.
    while (read < size) {
      if (auto live = scan_sessions::check_scan_session(*state.session); !live) return std::unexpected(live.error());
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - read));
      auto got = read_at(fd, read, buffer.data(), want);
      if (!got) return failure(kCannotReadFile);
      if (*got == 0) break;
      sha.update(std::string_view(buffer.data(), *got));
      read += *got;
      const std::uint64_t count = *got;
      state.update_progress([count](DuplicateScanProgress& p) { p.read_bytes += count; });
      if (*got < want) break;
    }
  }
  auto digest = sha.finish();
  if (!digest) return failure(kCannotReadFile);
  // A file read whole while sampling is not read again.
  if (pass.sample && size <= kWholeReadLimit) candidate.whole_digest = *digest;
  return *digest;
}

base::Status hash_duplicate_candidates(PassContext& pass) {
  DuplicateScanState& state = pass.state;
  // One read buffer per thread, kept from pass to pass.
  thread_local std::vector<char> buffer(kBlockBytes, 0);
  while (true) {
    if (auto live = scan_sessions::check_scan_session(*state.session); !live) return live;
    const std::uint64_t index = pass.next.fetch_add(1);
    if (index >= pass.candidates.size()) return base::ok();
    Candidate& candidate = pass.candidates[index];
    if (state.hooks.before_digest) state.hooks.before_digest(candidate.path, pass.sample);
    std::optional<os::Sha256Digest> digest;
    if (!pass.sample) digest = candidate.whole_digest;
    if (!digest) {
      auto computed = digest_file(pass, candidate, buffer);
      if (computed) digest = *computed;
    }
    if (digest) {
      std::lock_guard lock(pass.results_lock);
      pass.results[*digest].push_back(std::move(candidate));
    } else {
      if (auto live = scan_sessions::check_scan_session(*state.session); !live) return live;
      state.update_progress([](DuplicateScanProgress& p) { ++p.skipped; });
    }
    state.update_progress([](DuplicateScanProgress& p) { ++p.checked_files; });
  }
}

base::Status run_worker(PassContext& pass) {
  if (pass.state.hooks.on_digest_worker) pass.state.hooks.on_digest_worker();
  return hash_duplicate_candidates(pass);
}

base::Status join_hash_workers(std::uint32_t count, PassContext& pass) {
  std::vector<std::optional<base::Status>> outcomes(count);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    jobs.emplace_back([&pass, &outcomes, i] {
      try {
        outcomes[i] = run_worker(pass);
      } catch (...) {
        outcomes[i].reset();
      }
    });
  }
  HashPool::shared().run_all(jobs);
  for (const auto& outcome : outcomes) {
    if (!outcome) return failure(kHashWorkerFailed);
    if (!*outcome) return *outcome;
  }
  return base::ok();
}

}  // namespace

namespace {

base::Result<OpenCandidate> open_candidate(os::Env& env, std::string_view path, std::optional<std::uint64_t> root_device,
                                           bool walked) {
  if (!root_device) {
    if (auto local = scan_safety::ensure_local_real_path(env, path); !local) return std::unexpected(local.error());
  } else if (auto form = scan_safety::local_path_form_error(path, scan_safety::kNativePathStyle)) {
    return failure(*form);
  }
  // No link anywhere on the path; a FIFO or a device opens without blocking
  // and is refused by its stat below.
  auto fd = os::open_without_links(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) {
    const int code = fd.error().code;
    if (root_device && (code == ELOOP || code == ENOENT || code == ENOTDIR))
      return failure(scan_safety::kLinksNotAllowed);
    return failure(kCannotReadInUse);
  }
  auto info = os::stat_at(fd->get(), "", AT_EMPTY_PATH);
  if (!info) return failure(kCannotInspectFile);
  // Another device than the root's is a mount met inside the scan: a reparse point.
  if (root_device && info->device != *root_device) return failure(scan_safety::kLinksNotAllowed);
  const auto attributes = os::attributes_of(*info, final_name(path));
  if (info->kind != os::FileKind::Regular || (attributes.bits & os::kCandidateExclusionMask) != 0 ||
      (!walked && scan_safety::is_protected_system_path(env, path)))
    return failure(kProtectedFile);
  if (info->link_count != 1) return failure(scan_safety::kHardLinkedFile);
  return OpenCandidate{std::move(*fd), *info};
}

}  // namespace

base::Result<OpenCandidate> open_duplicate_candidate(os::Env& env, std::string_view path,
                                                     std::optional<std::uint64_t> root_device) {
  return open_candidate(env, path, root_device, false);
}

base::Result<OpenCandidate> open_walked_candidate(os::Env& env, std::string_view path,
                                                  std::optional<std::uint64_t> root_device) {
  return open_candidate(env, path, root_device, true);
}

base::Result<std::vector<CandidateGroup>> split_group_by_digest(CandidateGroup group, bool sample,
                                                                DuplicateScanState& state) {
  PassContext pass{state, group, sample};
  base::Status outcome = group.size() >= kTwoWorkersFrom ? join_hash_workers(2, pass) : run_worker(pass);
  if (!outcome) return std::unexpected(outcome.error());
  std::vector<CandidateGroup> subgroups;
  for (auto& [digest, members] : pass.results)
    if (members.size() > 1) subgroups.push_back(std::move(members));
  return subgroups;
}

namespace {

// The block loop of a comparison: up to `size` bytes when it is known (the
// open's own stat), otherwise to the keeper's end.
base::Result<bool> compare_blocks(int keeper_fd, int other_fd, std::optional<std::uint64_t> size,
                                  ComparisonBuffers& buffers, DuplicateScanState& state) {
  char* a = buffers.keeper.data();
  char* b = buffers.other.data();
  std::uint64_t offset = 0;
  while (!size || offset < *size) {
    if (auto live = scan_sessions::check_scan_session(*state.session); !live) return std::unexpected(live.error());
    const std::size_t want =
        size ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, *size - offset)) : kBlockBytes;
    auto got = read_at(keeper_fd, offset, a, want);
    if (!got || (state.hooks.fail_compare_read && state.hooks.fail_compare_read(true)))
      return failure(kCannotReadKeeper);
    if (*got == 0) return true;
    auto twin = read_at(other_fd, offset, b, *got);
    if (!twin || *twin != *got || (state.hooks.fail_compare_read && state.hooks.fail_compare_read(false)))
      return failure(kCannotReadDuplicate);
    const std::uint64_t count = *got;
    state.update_progress([count](DuplicateScanProgress& p) { p.read_bytes += 2 * count; });
    if (std::memcmp(a, b, *got) != 0) return false;
    offset += *got;
    // The keeper ended before the size its open read: it changed meanwhile.
    if (size && *got < want) return false;
  }
  return true;
}

}  // namespace

ComparisonBuffers::ComparisonBuffers() : keeper(kBlockBytes, 0), other(kBlockBytes, 0) {}

base::Result<bool> compare_file_contents(int keeper_fd, int other_fd, DuplicateScanState& state) {
  auto keeper = os::stat_at(keeper_fd, "", AT_EMPTY_PATH);
  if (!keeper) return failure(kCannotInspectFile);
  auto other = os::stat_at(other_fd, "", AT_EMPTY_PATH);
  if (!other) return failure(kCannotInspectFile);
  if (keeper->size != other->size) return false;
  ComparisonBuffers buffers;
  return compare_blocks(keeper_fd, other_fd, std::nullopt, buffers, state);
}

base::Result<bool> compare_open_candidates(const OpenCandidate& keeper, const OpenCandidate& other,
                                           ComparisonBuffers& buffers, DuplicateScanState& state) {
  if (keeper.info.size != other.info.size) return false;
  return compare_blocks(keeper.fd.get(), other.fd.get(), keeper.info.size, buffers, state);
}

}  // namespace native_runtime::duplicate_files
