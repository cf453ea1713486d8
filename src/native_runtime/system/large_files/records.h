#pragma once
// The large-file scan's reply and its candidates, keys in the pages' order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/system/scripts/drive_space.h"
#include "payload/record.h"

namespace native_runtime::system::large_files {

inline constexpr std::string_view kPolicyVersion = "windows-cleanup-v2";

struct LargeFileItem {
  std::string id;  // "lf-" + the position in the order found
  std::string path;
  std::string name;
  std::string extension;  // ASCII lower case
  std::string category;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_at;  // ms since 1970; none before it
  std::string folder_hint;
  std::string risk;
  std::string local_reason;
  bool operator==(const LargeFileItem&) const = default;
};

struct LargeFileScanResult {
  std::string scan_id;  // the command's
  std::string policy_version{kPolicyVersion};
  std::uint64_t elapsed_ms = 0;
  bool truncated = false;
  std::string root_path;
  std::uint64_t min_size_bytes = 0;
  std::string mode;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_dirs = 0;
  std::uint64_t protected_dirs = 0;
  std::uint64_t protected_files = 0;
  std::uint64_t denied_dirs = 0;
  std::optional<scripts::CleanupDriveSpace> drive_space;
  std::vector<LargeFileItem> candidates;
  // Files at or above the threshold that are not candidates, by why: of no
  // category ("other": program libraries, data files), of a category other
  // than the chosen one, and left alone as protected (read-only, hidden,
  // the system's names, several hard links).
  std::uint64_t unlisted_kind = 0;
  std::uint64_t unlisted_mode = 0;
  std::uint64_t unlisted_protected = 0;
};

}  // namespace native_runtime::system::large_files

template <>
struct payload::RecordTraits<native_runtime::system::large_files::LargeFileItem> {
  using R = native_runtime::system::large_files::LargeFileItem;
  static constexpr std::string_view name = "LargeFileCandidate";
  static constexpr auto fields =
      std::tuple{payload::field("id", &R::id),
                 payload::field("path", &R::path),
                 payload::field("name", &R::name),
                 payload::field("extension", &R::extension),
                 payload::field("category", &R::category),
                 payload::field("size_bytes", &R::size_bytes),
                 payload::field("modified_at", &R::modified_at),
                 payload::field("folder_hint", &R::folder_hint),
                 payload::field("risk", &R::risk),
                 payload::field("local_reason", &R::local_reason)};
};

template <>
struct payload::RecordTraits<native_runtime::system::large_files::LargeFileScanResult> {
  using R = native_runtime::system::large_files::LargeFileScanResult;
  static constexpr std::string_view name = "LargeFileScanResult";
  static constexpr auto fields =
      std::tuple{payload::field("scan_id", &R::scan_id),
                 payload::field("policy_version", &R::policy_version),
                 payload::field("elapsed_ms", &R::elapsed_ms),
                 payload::field("truncated", &R::truncated),
                 payload::field("root_path", &R::root_path),
                 payload::field("min_size_bytes", &R::min_size_bytes),
                 payload::field("mode", &R::mode),
                 payload::field("scanned_files", &R::scanned_files),
                 payload::field("skipped_dirs", &R::skipped_dirs),
                 payload::field("protected_dirs", &R::protected_dirs),
                 payload::field("protected_files", &R::protected_files),
                 payload::field("denied_dirs", &R::denied_dirs),
                 payload::field("drive_space", &R::drive_space),
                 payload::field("candidates", &R::candidates),
                 payload::field("unlisted_kind", &R::unlisted_kind),
                 payload::field("unlisted_mode", &R::unlisted_mode),
                 payload::field("unlisted_protected", &R::unlisted_protected)};
};
