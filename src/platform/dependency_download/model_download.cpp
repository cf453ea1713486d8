/*
 * Fetches one model file into a part file by trying a list of mirrors in turn. The run loop picks
 * a mirror and acts on how its attempt ended; an attempt first looks for a part file that is
 * already complete, then sends the request, checks the reply, streams the body to disk and
 * verifies the result. Two kinds of failure are kept apart: an AttemptOutcome lets the loop go on,
 * while an error in the Result ends the whole download. The part file stays on disk between
 * attempts, so bytes from one mirror can be continued from the next.
 */
#include "platform/dependency_download/model_download.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/runtime.h"
#include "base/strings.h"
#include "os/files.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/part_file.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"

namespace platform::dependency_download {

namespace {

namespace fs = std::filesystem;
using Policy = ModelDownloadPolicy;

constexpr std::string_view kResolvedSources[] = {"auto", "china", "official", "auto-china", "auto-official"};

// How one attempt ended when it did not end the download.
enum class AttemptEnd {
  Verified,  // the part file holds the model
  Failed,    // the error is recorded; the next mirror follows
  Mismatch,  // the digest differed and the part file is gone
};

struct AttemptOutcome {
  AttemptEnd end = AttemptEnd::Failed;
  // Filled only for Failed; run supplies kVerify itself after a mismatch.
  std::string error;
};

using Attempt = base::Result<AttemptOutcome>;

Attempt failed(std::string error) { return AttemptOutcome{AttemptEnd::Failed, std::move(error)}; }
// Unlike failed, this makes the error that stops the whole download. Being a bare unexpected, it
// converts to the result type of whichever method returns it.
std::unexpected<std::string> ended(std::string_view code) { return base::fail(std::string(code)); }

// Clamps instead of wrapping, so that a huge sum still fails the size check in receive. With a =
// 2^64 - 1 and b = 10, wrapping would give 9, which looks like a small valid total.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Keeps references only, so the context, transfer and policy must outlive it; run_model_download
// builds it and runs it within one expression.
class Run {
 public:
  Run(const ModelDownloadContext& context, const ModelTransfer& transfer, const Policy& policy)
      : c_(context), t_(transfer), p_(policy) {}

  base::Result<ModelTransferEnd> run() {
    std::string last_error = p_.initial_error;
    std::set<std::string> retried;
    std::optional<DownloadMirror> pending;
    std::size_t next = 0;
    // The loop ends because every pass either advances next or uses up pending, and pending is set
    // at most once per retry key.
    while (true) {
      DownloadMirror mirror;
      if (pending) {
        mirror = std::move(*pending);
        pending.reset();
      } else if (next < t_.mirrors.size()) {
        mirror = t_.mirrors[next++];
      } else {
        return ModelTransferEnd{false, std::move(last_error)};
      }
      auto outcome = attempt(mirror);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      switch (outcome->end) {
        case AttemptEnd::Verified:
          return ModelTransferEnd{true, std::move(last_error)};
        case AttemptEnd::Failed:
          last_error = std::move(outcome->error);
          break;
        case AttemptEnd::Mismatch: {
          last_error = std::string(kVerify);
          // The key refers into mirror, so it has to be inserted before mirror is moved away. Only
          // the first insert of a key succeeds: if A and B both mismatch every time, the order is
          // A, A, B, B. Mirrors that share a key also share the single retry.
          const std::string& key = p_.retry_key == Policy::RetryKey::Url ? mirror.url : mirror.id;
          if (retried.insert(key).second) pending = std::move(mirror);
          break;
        }
      }
    }
  }

 private:
  bool cancelled() const { return c_.cancel.load(); }

  void emit(std::uint64_t downloaded, std::string_view phase) const {
    if (c_.emit) c_.emit(ModelDownloadProgress{t_.model_id, downloaded, t_.expected_size, std::string(phase)});
  }

  // The part file's length; nothing when there is none.
  std::optional<std::uint64_t> part_length() const {
    auto info = c_.env.file_info(t_.part_path, os::Follow::No);
    if (!info) return std::nullopt;
    return info->size;
  }

  Attempt attempt(const DownloadMirror& mirror) {
    if (cancelled()) return ended(kCancelled);
    // A file of the full length with a wrong digest is deleted by this check, so the length read
    // below is then 0 and the transfer starts afresh.
    auto complete = finish_dependency_download(t_.part_path, t_.expected_sha256, t_.expected_size);
    if (!complete) return base::fail(complete.error());
    if (*complete) {
      // The digest has been compared already. The other policy still goes through verify, which
      // sends the "verifying" event and hashes the file again.
      if (p_.verification == Policy::Verification::FinishedFileCheck) return AttemptOutcome{AttemptEnd::Verified, {}};
      return verify();
    }
    std::uint64_t offset = part_length().value_or(0);
    // A file longer than the model cannot be a beginning of it: 120 bytes on disk for an expected
    // 100 means starting over.
    if (offset > t_.expected_size) {
      base::ignore_result(c_.env.remove(t_.part_path), "the transfer starts from 0 and truncates what stays");
      offset = 0;
    }

    auto transfer = c_.client.send_get(mirror.url, offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt);
    if (!transfer) {
      // A cancel is told apart from a network failure here. Otherwise a cancel on the last mirror
      // would end the loop with kNetwork as an ordinary last error.
      if (cancelled()) return ended(kCancelled);
      return failed(std::string(kNetwork));
    }
    auto reply = await_dependency_response(c_.cancel, **transfer, c_.wait_timeout);
    if (!reply) {
      if (cancelled()) return ended(kCancelled);
      return failed(std::move(reply.error()));
    }
    // Other 2xx statuses pass this line, but check_download_response accepts only 200 and 206 and
    // reports the rest with the same prefix.
    if (reply->status < 200 || reply->status > 299) return failed(std::string(kHttpPrefix) + std::to_string(reply->status));
    auto start = check_download_response(*reply, offset, t_.expected_size);
    if (!start) return failed(std::move(start.error()));
    // A server may answer a Range request with the whole file. With 40 bytes on disk and a 200
    // reply, start is 0, so the part file is truncated and rewritten.
    const bool resumed = *start > 0;

    // Opened only once the reply has been accepted, because opening for a fresh transfer
    // truncates; a refused reply leaves the earlier bytes for the next mirror.
    auto file = open_part(resumed);
    if (!file) return ended(kStorage);
    auto received = receive(**transfer, **file, *start, resumed);
    if (!received) return base::fail(received.error());
    if (received->error) {
      if (cancelled()) return ended(kCancelled);
      return failed(std::move(*received->error));
    }
    // A short body leaves its bytes in place: after 60 of 100 bytes, the next attempt asks for the
    // rest from offset 60.
    if (received->downloaded != t_.expected_size) return failed(std::string(kSize));
    return verify();
  }

  base::Result<std::unique_ptr<os::WritableFile>> open_part(bool append) {
    auto folder = c_.env.open_folder(t_.part_path.parent_path(), {.follow = os::Follow::Yes});
    if (!folder) return ended(kStorage);
    const std::string name = t_.part_path.filename().native();
    auto file = (*folder)->open_for_writing(name, 0644, !append);
    if (!file) return ended(kStorage);
    if (append) {
      // The reply continues the part file at its end.
      auto info = (*folder)->file_info(name, os::Follow::No);
      if (!info || !(*file)->seek(info->size)) {
        base::ignore_result((*file)->close(), "the open has failed already");
        return ended(kStorage);
      }
    }
    return std::move(*file);
  }

  // Synced first when the policy asks; either failure is a storage error.
  base::Status close_part(os::WritableFile& file) {
    if (p_.sync_part_file && !file.sync()) {
      base::ignore_result(file.close(), "the sync failure is reported");
      return ended(kStorage);
    }
    if (!file.close()) return ended(kStorage);
    return base::ok();
  }

  struct Received {
    // Counts from the start of the file, not of this transfer, so a resumed transfer begins at its
    // offset.
    std::uint64_t downloaded = 0;
    std::optional<std::string> error;  // the attempt's failure, recorded unless cancelled
  };

  // Writes chunks until the body ends, and closes the file on every way out. Stream errors and
  // oversized bodies come back in Received::error, so that attempt can move on to another mirror;
  // a cancel or a storage failure is returned as the error of the Result and ends the download.
  base::Result<Received> receive(HttpTransfer& transfer, os::WritableFile& file, std::uint64_t start, bool resumed) {
    Received body{start, std::nullopt};
    const std::string phase = resumed ? p_.resumed_phase : std::string("downloading");
    std::uint64_t last_event = c_.env.monotonic_millis();
    if (p_.edge_events) emit(body.downloaded, "downloading");
    while (true) {
      if (cancelled()) {
        // A failed sync or close takes precedence over the cancel and is reported as a storage
        // error.
        if (auto closed = close_part(file); !closed) return base::fail(closed.error());
        return ended(kCancelled);
      }
      auto piece = await_dependency_chunk(c_.cancel, transfer, c_.wait_timeout);
      if (!piece) {
        body.error = p_.stream_error_prefix + piece.error();
        break;
      }
      if (!*piece) break;  // the end of the body
      const std::span<const std::uint8_t> chunk = **piece;
      const std::uint64_t total = saturating_add(body.downloaded, chunk.size());
      // Tested before the write, so the excess chunk never reaches the disk. With 100 bytes
      // expected, 90 received and a chunk of 20, the total of 110 is refused and the file stays at
      // 90.
      if (total > t_.expected_size) {
        body.error = p_.oversize_error;
        break;
      }
      if (!os::write_all(file, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
        base::ignore_result(file.close(), "the write failure is reported");
        return ended(kStorage);
      }
      body.downloaded = total;
      const std::uint64_t now = c_.env.monotonic_millis();
      const bool last_byte = p_.edge_events && body.downloaded == t_.expected_size;
      // With a gap of 250 ms and the last event at 1000, a chunk at 1200 is silent and one at 1250
      // is reported. A gap of 0 reports every chunk.
      if (now - last_event >= static_cast<std::uint64_t>(p_.event_gap.count()) || last_byte) {
        last_event = now;
        emit(body.downloaded, phase);
      }
    }
    if (auto closed = close_part(file); !closed) return base::fail(closed.error());
    return body;
  }

  // Expects the part file to be closed, since both checks open it again by its path.
  Attempt verify() {
    if (p_.verification == Policy::Verification::FinishedFileCheck) {
      auto complete = finish_dependency_download(t_.part_path, t_.expected_sha256, t_.expected_size);
      if (!complete) return base::fail(complete.error());
      return AttemptOutcome{*complete ? AttemptEnd::Verified : AttemptEnd::Mismatch, {}};
    }
    emit(t_.expected_size, "verifying");
    auto digest = c_.runtime.spawn_blocking([path = t_.part_path] { return sha256_file_hex(path); }).join();
    // Two layers can fail: the outer one is the job itself, the inner one the digest routine,
    // whose error is passed on unchanged.
    if (!digest) return base::fail(p_.verify_job_prefix + digest.error().text());
    if (!*digest) return base::fail(digest->error());
    if (**digest == t_.expected_sha256) return AttemptOutcome{AttemptEnd::Verified, {}};
    // The bad file must be gone before a mismatch is reported, or the retry would find it at full
    // length instead of starting from 0. A file that is already absent serves just as well.
    if (auto removed = c_.env.remove(t_.part_path); !removed && removed.error().code != ENOENT) return ended(kStorage);
    return AttemptOutcome{AttemptEnd::Mismatch, {}};
  }

  const ModelDownloadContext& c_;
  const ModelTransfer& t_;
  const Policy& p_;
};

}  // namespace

// Only source is normalised, so " China " matches "china", while mirror_id is compared as given
// and has to be lower-case already to match.
bool is_accepted_model_source(std::string_view source, std::string_view mirror_id) {
  const std::string normalised = base::ascii_lower(base::trim_unicode(source));
  for (const std::string_view accepted : kResolvedSources) {
    if (normalised == accepted) return true;
  }
  return normalised == mirror_id;
}

base::Result<ModelTransferEnd> run_model_download(const ModelDownloadContext& context, const ModelTransfer& transfer,
                                                  const ModelDownloadPolicy& policy) {
  return Run(context, transfer, policy).run();
}

}  // namespace platform::dependency_download
