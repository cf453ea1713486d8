#pragma once
// The "archive-copy" action: a copy of one input file in a sub-folder of the
// rule's output named after its extension (photo.JPG into jpg/), under the
// first free name of photo.JPG, photo_1.JPG ... photo_999.JPG. The bytes go
// to a hidden work file first, flushed and checked against the source's
// stamp, and only then get their name (a hard link, which never replaces
// anything), so no half-written file ever stands under a normal name.
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/workbench/folders/rules.h"
#include "os/env.h"

namespace native_runtime::workbench::folders {

inline constexpr std::size_t kMaxArchiveNameAttempts = 1000;
inline constexpr std::size_t kMaxArchiveExtensionBytes = 20;
inline constexpr std::string_view kWorkFilePrefix = ".plovarix-archive-";
inline constexpr std::string_view kWorkFileSuffix = ".part";

inline constexpr std::string_view kOutsideOutput = "Archive folder resolves outside the configured output";
inline constexpr std::string_view kSourceChanged = "Source changed while copying; output discarded";
inline constexpr std::string_view kTooManyConflicts = "Too many output filename conflicts";
inline constexpr std::string_view kInvalidFilename = "Invalid filename";

// The archive folder's name for a file name: its extension in ASCII lower
// case, "other" (none, not UTF-8, over 20 bytes, or not letters and digits
// only), or empty for a name that ends with a dot (the output itself).
std::string archive_folder_name(std::string_view file_name);

// Candidate `n` (0 to 999) for a file name: the name itself, then
// stem_n.ext, or name_n without an extension.
std::string archive_candidate_name(std::string_view file_name, unsigned n);

// Copies `source` for the normalised `rule`: the copy's path, or an error text.
base::Result<std::string> archive_copy_file(os::Env& env, const Rule& rule, const std::string& source);

}  // namespace native_runtime::workbench::folders
