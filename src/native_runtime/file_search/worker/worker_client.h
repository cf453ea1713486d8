#pragma once
// The parent's side of one file-system worker run: a new child per request,
// in its own process group held by a pidfd, fed one request frame and read
// until its final answer, under a cancel flag, an overall time-out and a
// per-message time-out. Whatever the outcome, the pipes are closed, what is
// left of the child's group is killed, and the child is reaped before the run
// returns; nothing of a run survives except what its sink already took.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/worker/thumbnail_limiter.h"
#include "native_runtime/file_search/worker/worker_messages.h"
#include "os/process.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

// The program to start and its arguments; the run adds the pipes and limits.
using WorkerCommand = os::SpawnOptions;

inline constexpr std::chrono::seconds kScanTimeout{600};
inline constexpr std::chrono::seconds kNormalizeTimeout{8};
inline constexpr std::chrono::seconds kRevealTimeout{8};
inline constexpr std::chrono::seconds kThumbnailTimeout{3};
inline constexpr std::chrono::seconds kScanMessageTimeout{30};
inline constexpr std::chrono::seconds kMessageTimeout{8};
inline constexpr std::chrono::milliseconds kCancelPollInterval{50};
inline constexpr std::chrono::milliseconds kChildExitWait{2000};
inline constexpr std::size_t kMaxFilesRows = 128;
inline constexpr std::size_t kMaxThumbnailBytes = 73728;
inline constexpr int kThumbnailNiceIncrement = 10;
inline constexpr std::size_t kEntryBatchSize = 128;

// The Env's executable with the single argument "--file-search-filesystem",
// and the Env's variables for the child; "file-search:worker" when the
// executable cannot be found.
base::Result<WorkerCommand> worker_command(const os::Env& env);

// What a run hands to its caller between two reads, on the run's thread. A
// failure of a handler ends the run with that failure. A kind without a
// handler is still accepted when the request allows it.
struct WorkerSink {
  // Rows whose entries this policy excludes are dropped (none: nothing is).
  const ScopePolicy* policy = nullptr;
  std::function<base::Status(std::string path)> normalized;
  std::function<base::Status(IndexEntry entry)> entry;
  std::function<base::Status(std::optional<std::vector<std::uint8_t>> image)> thumbnail;
};

// Runs one request in a new child on a private single-threaded runtime built
// for the call. Success carries the scan's skipped count (0 for the other
// requests). Errors: "file-search:cancelled" (the flag was set before the
// start, when nothing is started, or during the run), "file-search:scope" (a
// request text above 524288 bytes, nothing started; a path the decoder
// refuses), "file-search:worker" (no child, no runtime, a broken stream),
// "file-search:scope-timeout" (the overall time-out, or no whole answer within
// 30 s for a scan and 8 s otherwise), "file-search:protocol" (a bad frame or
// answer, a kind the request does not allow, more than 128 rows, a row
// without a name or parent, an image above 73728 bytes),
// "file-search:scope-unavailable" (the child answered `error`),
// "file-search:forbidden" (a row outside the scanned root or equal to it),
// "file-search:cache" (a path of odd length), or the sink's own error.
// Thumbnail children run 10 below normal priority; they cap their own
// memory growth (filesystem_worker.h).
base::Result<std::uint64_t> run_worker_request(WorkerRequest request, WorkerCommand command,
                                               std::chrono::nanoseconds overall_timeout,
                                               const std::atomic<bool>& cancel, WorkerSink& sink);

// Takes one batch of at most 128 entries.
using EntryBatchSink = std::function<base::Status(std::vector<IndexEntry> batch)>;

// The scan of a remote root (600 s at most): the entries, filtered by the
// policy, go to `batches` 128 at a time, the last partial batch after the run.
// The skipped count, or the run's (or the policy's) error.
base::Result<std::uint64_t> run_worker_blocking(os::Env& env, std::string_view root, const std::atomic<bool>& cancel,
                                                const std::optional<Spec>& policy, const EntryBatchSink& batches);

// A file's thumbnail made by a child (3 s at most): the image, or none when
// the file gets none. A run that ends without a `thumbnail` answer is
// "file-search:protocol".
base::Result<std::optional<std::vector<std::uint8_t>>> run_thumbnail_worker(os::Env& env, std::string_view path,
                                                                            std::string_view root,
                                                                            const std::atomic<bool>& cancel);

// One thumbnail job of the blocking pool, holding its limiter permit until
// its child has ended.
struct ThumbnailJob {
  std::string path;
  std::shared_ptr<const std::string> root;
  std::shared_ptr<const std::atomic<bool>> cancel;
  ThumbnailPermit permit;
};

base::Result<std::optional<std::vector<std::uint8_t>>> run_thumbnail_job(os::Env& env, ThumbnailJob job);

}  // namespace native_runtime::file_search
