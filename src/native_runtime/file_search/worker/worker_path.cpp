/*
 * Checks paths taken from worker messages and answers questions of containment and canonical form.
 * Decoding bounds the raw bytes, converts them, then applies the same text rules that callers can
 * run on their own; these checks look only at the text, while canonicalisation asks the file
 * system.
 */
#include "native_runtime/file_search/worker/worker_path.h"

#include <algorithm>
#include <cstdlib>

#include "base/text_checks.h"
#include "os/path_codec.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {

base::Result<std::string> decode_worker_path(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxWorkerPathBytes) return base::fail("file-search:scope");
  auto path = os::decode_path_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!path) return path;
  if (auto valid = validate_worker_path(*path); !valid) return base::fail(std::move(valid.error()));
  return path;
}

base::Status validate_worker_path(std::string_view path) {
  if (!os::path_is_absolute(path) || path.size() > kMaxWorkerPathTextBytes || os::path_has_parent_component(path) ||
      base::holds_c0_control(path)) {
    return base::fail("file-search:scope");
  }
  // Passing says nothing about links or whether the path exists.
  return {};
}

bool path_lies_below(std::string_view path, std::string_view root) {
  // The equality test excludes the root itself, so "/a/b" lies below "/a" but "/a" does not.
  return os::path_lies_under(path, root) && !payload::paths_equal(path, root, payload::PathStyle::Posix);
}

std::optional<std::string> canonical_path(std::string_view path) {
  // Given a null buffer, realpath allocates the result, which must be freed here once copied; it
  // fails when a component does not exist.
  char* resolved = ::realpath(std::string(path).c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

}  // namespace native_runtime::file_search
