#pragma once
// File hashing: one pass over a file feeds every requested digest from the
// same buffer (MD5, SHA-1, SHA-256, SHA-512, HMAC-SHA-256), with progress at
// every whole percent. Nothing is written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/tool_operations.h"
#include "os/protect.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kFileHashWorkerFailed = "file-hash:worker-failed";
inline constexpr std::size_t kMaxHmacKeyBytes = 1 << 20;

// {"digests": {name: lower hex, in byte order of the names}, "processed_bytes", "total_bytes"}.
struct FileHashResult {
  std::map<std::string, std::string> digests;
  std::uint64_t processed_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct FileHashJob {
  os::Env& env;
  core::conversion::EmitEvent emit;  // none: no progress events
  std::string input_path;
  std::string operation_id;
  std::vector<std::string> algorithms;
  // The key's UTF-8 bytes as they are; zeroed once the keyed digest is set up.
  std::optional<os::SecretBytes> hmac_key;
  CancelFlag cancel;
};

// "file-hash:no-algorithm", "file-hash:unsupported-algorithm",
// "file-hash:invalid-hmac-key", "file-hash:invalid-input" (missing, a folder
// or a link), "file-hash:read-failed", "tool-operation:cancelled".
base::Result<FileHashResult> compute_file_hashes(FileHashJob job);

}  // namespace native_runtime::image
