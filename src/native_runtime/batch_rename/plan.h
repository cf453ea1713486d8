#pragma once
// A batch of renames turned into a plan before anything moves: every source
// an existing regular file by its canonical path, every target in its
// source's folder under a name the tools accept everywhere, and no two pairs
// meeting on one name, letter case ignored.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "payload/file_tool_records.h"

namespace os {
class Env;
}

namespace native_runtime::batch_rename {

using payload::batch_rename::Entry;

inline constexpr std::string_view kSelectFiles = "Select 1\u2013500 regular files";
inline constexpr std::string_view kInvalidFilename = "Invalid filename: ";
inline constexpr std::string_view kAbsolutePathRequired = "An absolute file path is required";
inline constexpr std::string_view kOnlyRegularFiles = "Only regular files can be renamed";
inline constexpr std::string_view kNoParent = "File has no parent directory";
inline constexpr std::string_view kSourceTwice = "A source file occurs more than once";
inline constexpr std::string_view kDuplicateTarget = "Duplicate target: ";
inline constexpr std::string_view kTargetExists = "Target already exists: ";
inline constexpr std::string_view kProtectedFolder = "Files in protected folders cannot be renamed";
inline constexpr std::size_t kMaxEntries = 500;

struct PlannedRename {
  std::filesystem::path source;  // canonical
  std::filesystem::path target;  // in the source's folder
  bool operator==(const PlannedRename&) const = default;
};

// The name rule: not empty, at most 240 UTF-16 units, no final blank or ".",
// no control characters (nor U+007F to U+009F), none of < > : " / \ | ? *,
// and no reserved device stem (CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9 and
// the superscript digits).
bool is_safe_file_name(std::string_view name);

// The plan in entry order, or the first refusal. Sources and targets in the
// folders the write gate refuses whatever holds them (the hidden folders of
// the home among them) are refused; every other folder, removable disks
// included, is the user's own.
base::Result<std::vector<PlannedRename>> validate_rename_entries(os::Env& env, const std::vector<Entry>& entries);

// What two paths are compared by: the lossy text in full Unicode lower case.
std::string rename_key(std::string_view path);

}  // namespace native_runtime::batch_rename
