#pragma once
// The duplicate scan: a walk that keeps the files of the chosen types and
// groups them by size, a sampling pass over each size group, a full digest
// pass over what sampling left, and a byte comparison inside each group of
// equal digests. Every file that reaches the digest passes is registered
// with the scan's session, and one enters a result group only while it
// still matches that registration.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/duplicate_files/records.h"
#include "native_runtime/duplicate_files/registry.h"

namespace os {
class Env;
}

namespace native_runtime::duplicate_files {

inline constexpr std::string_view kChooseFileType = "Choose at least one supported file type";
inline constexpr std::string_view kUnsupportedFileType = "Unsupported file type";
inline constexpr std::string_view kCannotEnumerateDrives = "Cannot enumerate fixed drives";
inline constexpr std::string_view kNoFixedDrives = "No accessible fixed drives were found";
inline constexpr std::uint64_t kWalkFileLimit = 100000;

// The 42 extension names, lower case, in table order.
const std::vector<std::string_view>& supported_file_types();

using TypeSet = std::set<std::string, std::less<>>;
// Every supported type when none are named; names are ASCII-lowered only.
base::Result<TypeSet> duplicate_type_filter(const std::optional<std::vector<std::string>>& names);

// The mount points of the fixed disks, one per device, in mount-table order,
// each admitted as a root of an all-drives scan.
base::Result<std::vector<std::string>> list_fixed_drive_roots(os::Env& env);

// Runs the scan over the canonical roots; stores the groups in `state` and
// returns them, or the text that ended the scan.
base::Result<std::vector<DuplicateGroup>> scan_duplicates(const std::vector<std::string>& roots, bool recursive,
                                                          const TypeSet& types, DuplicateScanState& state,
                                                          const std::vector<std::string>& install_locations);

inline constexpr std::string_view kAllDrivesTakeNoFolder = "All-drive scanning does not accept a folder path";
inline constexpr std::string_view kChooseScanFolder = "Choose a scan folder first";
inline constexpr std::string_view kScanWorkerFailed = "Duplicate scan worker failed";

struct DuplicateScanRequest {
  std::string scan_id;
  std::string root_path;
  bool recursive = false;
  bool all_drives = false;
  std::optional<std::vector<std::string>> extensions;
};

// What the scan command does once the id is registered: the roots, the type
// filter, the install locations, the pipeline and the copy of the progress.
// A failure cancels the session and empties its registry of scanned files,
// so nothing of a failed scan can be recycled.
base::Result<DuplicateScanResult> run_duplicate_scan(DuplicateScanState& state, const DuplicateScanRequest& request);

}  // namespace native_runtime::duplicate_files
