/*
 * Fetches one file from a list of mirrors into a part file and accepts it by size and SHA-256.
 * download_dependency takes the mirrors in order; attempt makes at most one request and returns
 * Succeeded, Fatal, which ends the whole download, or Recorded, which lets the next try go on.
 * receive_body writes each piece to disk and queues a copy in HashBehind, whose pool job hashes
 * it, and judge_digest compares the result. Bytes from an interrupted try stay in the part file,
 * so a later mirror can continue from them.
 */
#include "platform/dependency_download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <vector>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "base/runtime.h"
#include "os/fd.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/part_file.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"

namespace platform::dependency_download {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kProgressInterval{100};

// How one attempt ended.
struct Succeeded {};
// Ends the whole download. Used for cancellation, local file failures and digests that could not
// be computed, which another mirror would not cure.
struct Fatal {
  std::string error;
};
// Keeps the error and lets the loop go on to the next mirror; `retry_from_zero` asks for the same
// mirror once more before that.
struct Recorded {
  std::string error;
  bool retry_from_zero = false;
};
using AttemptOutcome = std::variant<Succeeded, Fatal, Recorded>;

std::string text(std::string_view code) { return std::string(code); }

// Following links; absent or unreadable counts as empty.
std::uint64_t part_length(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// A wrapped sum would look small and pass the size check in receive_body. If only 3 more fit and b
// is 5, the result is the maximum instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void report(const DependencyDownload& d, std::uint64_t downloaded) {
  if (d.progress) d.progress(downloaded, d.expected_size, "downloading");
}

// Hashes the body's pieces on the blocking pool while the next ones arrive;
// at most 8 MiB wait their turn.
class HashBehind {
 public:
  explicit HashBehind(Sha256Stream& hash)
      : hash_(hash), job_(base::Runtime::global().spawn_blocking([this] { run(); })) {}
  // Covers early returns: the job is joined before the members and the referenced hash go away.
  // After an explicit finish() this does nothing.
  ~HashBehind() { (void)finish(); }
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;

  void push(std::span<const std::uint8_t> piece) {
    std::unique_lock lock(mutex_);
    // Holds the receiver back while hashing lags. The limit is tested before the piece is added,
    // so the last piece let in may carry the total past it.
    room_.wait(lock, [&] { return queued_ < kQueueLimit; });
    queue_.emplace_back(piece.begin(), piece.end());
    queued_ += piece.size();
    ready_.notify_one();
  }
  // The digest of everything pushed; none when the library failed.
  std::optional<std::string> finish() {
    if (finished_) return std::nullopt;
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      ready_.notify_one();
    }
    if (!job_.join()) return std::nullopt;
    // Only after the join has the job stopped touching hash_, so the digest can be closed here
    // without a lock.
    return hash_.finish_hex();
  }

 private:
  static constexpr std::size_t kQueueLimit = 8u << 20;
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return ended_ || !queue_.empty(); });
      // Waking with an empty queue means ended_ is set. Pieces still queued at the end are hashed
      // before the job returns.
      if (queue_.empty()) return;
      std::vector<std::uint8_t> piece = std::move(queue_.front());
      queue_.pop_front();
      // Hashing runs without the lock so that push() can go on meanwhile. The piece counts towards
      // queued_ until it is hashed.
      lock.unlock();
      hash_.update(piece);
      lock.lock();
      queued_ -= piece.size();
      room_.notify_one();
    }
  }

  Sha256Stream& hash_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  bool ended_ = false;
  bool finished_ = false;
  // Must stay the last member: members are built in order of declaration, and run() uses the
  // mutex, conditions and queue as soon as the job starts.
  base::JoinHandle<void> job_;
};

// Streams the body into the part file. Gives the received count and the error
// the attempt keeps, or a fatal error.
// The SHA-256 of the whole part file is taken as the body arrives, so the
// finished file is never read again.
struct BodyOutcome {
  // Counts from the beginning of the file, not of this reply, so it starts at `start` and can be
  // compared with the expected size.
  std::uint64_t received = 0;
  std::optional<std::string> kept;
  std::optional<std::string> sha256;  // none when the library failed
};

std::variant<BodyOutcome, Fatal> receive_body(const DependencyDownload& d, HttpTransfer& transfer, std::uint64_t start) {
  const std::atomic<bool>& cancel = *d.cancel;
  // With `start` above 0 new bytes go after the old ones. With 0 the file is emptied, so earlier
  // bytes cannot mix with a body sent from the beginning.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start > 0 ? O_APPEND : O_TRUNC);
  os::UniqueFd file(::open(d.part_path.c_str(), flags, 0644));
  if (!file) return Fatal{text(kStorage)};
  Sha256Stream hash;
  if (start > 0) {
    // What an earlier attempt left is hashed once, before the rest arrives.
    auto job = base::Runtime::global()
                   .spawn_blocking([&hash, path = d.part_path, start] { return hash.update_from_file(path, start); })
                   .join();
    if (!job) return Fatal{d.verify_failure_prefix + job.error().text()};
    if (!*job) return Fatal{job->error()};
  }
  // Created after the job above is joined, because both feed the same hash and it needs the bytes
  // in file order. Declared after `hash`, it is also destroyed first.
  HashBehind behind(hash);
  report(d, start);
  auto last_report = Clock::now();

  BodyOutcome body{start, std::nullopt};
  while (true) {
    if (cancel.load()) {
      (void)::fsync(file.get());
      return Fatal{text(kCancelled)};
    }
    auto piece = await_dependency_chunk(cancel, transfer, d.wait_timeout);
    if (!piece) {
      // A kept error still passes through the fsync and close below, so the bytes received so far
      // are there for the next attempt to resume from.
      body.kept = d.interrupted_prefix + piece.error();
      break;
    }
    if (!*piece) break;  // end of the body
    const std::span<const std::uint8_t> chunk = **piece;
    body.received = saturating_add(body.received, chunk.size());
    // Checked before the write: with 100 bytes expected and 90 received, a piece of 20 gives 110,
    // and the part file stays at 90.
    if (body.received > d.expected_size) {
      body.kept = text(kSize);
      break;
    }
    if (!os::write_all(file.get(), std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      return Fatal{text(kStorage)};
    }
    behind.push(chunk);
    const auto now = Clock::now();
    // Reports are at least 100 ms apart, except that reaching the full size is reported at once.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report) >= kProgressInterval ||
        body.received == d.expected_size) {
      report(d, body.received);
      last_report = now;
    }
  }
  if (::fsync(file.get()) != 0) return Fatal{text(kStorage)};
  // Closed by hand because a late write error may show only in close's result; release() keeps the
  // destructor from closing it again.
  if (::close(file.release()) != 0) return Fatal{text(kStorage)};
  body.sha256 = behind.finish();
  return body;
}

AttemptOutcome judge_digest(const DependencyDownload& d, bool resumed, std::string_view sha256) {
  if (sha256 == d.expected_sha256) return Succeeded{};
  // The bad file must go, or the next attempt would find a complete part file with the same wrong
  // digest. One already gone is fine.
  if (::unlink(d.part_path.c_str()) != 0 && errno != ENOENT) return Fatal{text(kStorage)};
  // After a resume the fault may lie in the older bytes, so the same mirror gets a try from zero.
  // A file fetched whole from it gets none.
  return Recorded{text(kVerify), resumed};
}

// For a part file that was complete before the attempt.
AttemptOutcome final_digest(const DependencyDownload& d, bool resumed) {
  auto job = base::Runtime::global().spawn_blocking([path = d.part_path] { return sha256_file_hex(path); }).join();
  if (!job) return Fatal{d.verify_failure_prefix + job.error().text()};
  if (!*job) return Fatal{job->error()};
  return judge_digest(d, resumed, **job);
}

AttemptOutcome attempt(const DependencyDownload& d, const DownloadMirror& mirror) {
  const std::atomic<bool>& cancel = *d.cancel;
  if (cancel.load()) return Fatal{text(kCancelled)};

  // A file longer than expected cannot be continued, so the attempt starts without it.
  if (part_length(d.part_path) > d.expected_size) (void)::unlink(d.part_path.c_str());
  auto complete = finish_dependency_download(d.part_path, d.expected_sha256, d.expected_size);
  if (!complete) return Fatal{complete.error()};
  if (*complete) return final_digest(d, false);

  // Measured again because the file may have been removed above. An offset of 0 sends no range at
  // all.
  const std::uint64_t offset = part_length(d.part_path);
  // For a mirror with id "main" and status 404 the recorded text is "main:
  // dependency-download:http:404".
  auto per_mirror = [&](std::string_view error) { return Recorded{mirror.id + ": " + std::string(error)}; };
  auto transfer = d.client->send_get(mirror.url, offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt);
  if (!transfer) {
    // The flag is looked at before the error is recorded: a cancelled wait also ends in an error,
    // and recording it would move on to the next mirror.
    if (cancel.load()) return Fatal{text(kCancelled)};
    return per_mirror(kNetwork);
  }
  auto reply = await_dependency_response(cancel, **transfer, d.wait_timeout);
  if (!reply) {
    if (cancel.load()) return Fatal{text(kCancelled)};
    return per_mirror(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    return per_mirror(std::string(kHttpPrefix) + std::to_string(reply->status));
  }
  auto start = check_download_response(*reply, offset, d.expected_size);
  if (!start) return Recorded{start.error()};

  auto body = receive_body(d, **transfer, *start);
  if (auto* fatal = std::get_if<Fatal>(&body)) return std::move(*fatal);
  const BodyOutcome& received = std::get<BodyOutcome>(body);
  if (received.kept) {
    if (cancel.load()) return Fatal{text(kCancelled)};
    return Recorded{*received.kept};
  }
  if (received.received != d.expected_size) return Recorded{text(kSize)};
  if (!received.sha256) return Fatal{"Cannot read model file: SHA-256 is unavailable"};
  // Resumed means that the body was appended to older bytes, which is told by the accepted start
  // and not by the offset asked for.
  return judge_digest(d, *start > 0, *received.sha256);
}

}  // namespace

base::Status download_dependency(const DependencyDownload& d) {
  // A missing or placeholder digest would accept anything: refuse up front.
  if (!is_usable_sha256(d.expected_sha256)) return base::fail(text(kVerify));
  std::optional<std::string> last_error;
  // Holds a mirror to be tried again before `next` moves on. The part file was deleted by then, so
  // the repeat asks for the whole file.
  std::optional<DownloadMirror> retry_slot;
  std::size_t next = 0;
  while (true) {
    DownloadMirror mirror;
    if (retry_slot) {
      mirror = std::move(*retry_slot);
      retry_slot.reset();
    } else if (next < d.mirrors.size()) {
      mirror = d.mirrors[next++];
    } else {
      break;
    }
    AttemptOutcome outcome = attempt(d, mirror);
    if (std::holds_alternative<Succeeded>(outcome)) return {};
    if (auto* fatal = std::get_if<Fatal>(&outcome)) return base::fail(std::move(fatal->error));
    auto& recorded = std::get<Recorded>(outcome);
    last_error = std::move(recorded.error);
    if (recorded.retry_from_zero) retry_slot = std::move(mirror);
  }
  // Only the last recorded error is reported; "unknown error" appears when the mirror list is
  // empty.
  return base::fail(d.final_failure_prefix + last_error.value_or("unknown error"));
}

}  // namespace platform::dependency_download
