#pragma once
// The attempt loop of the model downloads: for each mirror the part file is
// resumed from its length with a Range request, the reply is streamed into
// it chunk by chunk, and a body of the expected size is checked against the
// expected SHA-256; a mismatch gives that mirror one fresh transfer from 0.
// The two model kinds differ in their error texts, their progress events
// and their checks; a policy names those differences. What happens with a
// verified part file (publication) or after the last mirror is the caller's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/env.h"
#include "payload/record.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/http_client.h"

namespace base {
class Runtime;
}

namespace platform::dependency_download {

inline constexpr std::chrono::milliseconds kModelConnectTimeout{12000};

struct ModelDownloadProgress {
  std::string model_id;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string phase;
};

// Whether a model download takes `source`: "auto", "china", "official",
// "auto-china", "auto-official" or the mirror's own id, after trimming
// Unicode white space and lower-casing ASCII letters. Every accepted source
// leads to the same mirror list.
bool is_accepted_model_source(std::string_view source, std::string_view mirror_id);

struct ModelDownloadPolicy {
  // The last error before an attempt recorded one.
  std::string initial_error;
  // The least time between two chunk events (whole milliseconds).
  std::chrono::milliseconds event_gap{0};
  // An event as each transfer starts and one as its last byte arrives.
  bool edge_events = false;
  // The phase of a transfer the server resumed ("downloading" otherwise).
  std::string resumed_phase = "downloading";
  // Before the error of a body wait.
  std::string stream_error_prefix;
  // A body that runs past the expected size.
  std::string oversize_error;
  // The part file is synced to disk before every close, also on a cancel.
  bool sync_part_file = false;
  // What a mirror is known by in the set of those already retried after a
  // digest mismatch.
  enum class RetryKey { Url, MirrorId } retry_key = RetryKey::Url;
  // How a complete body is checked: through finish_dependency_download, or
  // by a "verifying" event and the digest on the blocking pool (a complete
  // part file found before a transfer goes through the same check).
  enum class Verification { FinishedFileCheck, DigestWithEvent } verification = Verification::FinishedFileCheck;
  // Before the text of a digest job that did not run to its end
  // (DigestWithEvent).
  std::string verify_job_prefix;
};

struct ModelTransfer {
  std::string model_id;
  std::vector<DownloadMirror> mirrors;
  std::filesystem::path part_path;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
};

struct ModelDownloadContext {
  // Part-file operations and the clock of the events.
  os::Env& env;
  // The digest jobs.
  base::Runtime& runtime;
  const HttpClient& client;
  const std::atomic<bool>& cancel;
  std::chrono::milliseconds wait_timeout = kDependencyWaitTimeout;
  std::function<void(const ModelDownloadProgress&)> emit;
};

struct ModelTransferEnd {
  // The part file holds the model, size and digest checked.
  bool verified = false;
  // The last error an attempt recorded (the policy's initial one when none).
  std::string last_error;
};

// Runs the attempts until the part file is verified or no mirror is left.
// Errors end the download at once: "dependency-download:cancelled",
// "dependency-download:storage", "dependency-download:verify" (a faulted
// finished-file check), a digest routine's own error and the policy's
// digest job text.
base::Result<ModelTransferEnd> run_model_download(const ModelDownloadContext& context, const ModelTransfer& transfer,
                                                  const ModelDownloadPolicy& policy);

}  // namespace platform::dependency_download

template <>
struct payload::RecordTraits<platform::dependency_download::ModelDownloadProgress> {
  using T = platform::dependency_download::ModelDownloadProgress;
  static constexpr std::string_view name = "ModelDownloadProgress";
  static constexpr auto fields =
      std::tuple{payload::field("model_id", &T::model_id), payload::field("downloaded_bytes", &T::downloaded_bytes),
                 payload::field("total_bytes", &T::total_bytes), payload::field("phase", &T::phase)};
};
