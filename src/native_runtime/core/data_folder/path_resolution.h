#pragma once
// Where a path that is about to be written will land. Unlike realpath() it
// also works for paths whose tail does not exist yet: the existing part is
// resolved on disk (links included, also links whose target is missing) and
// the missing tail is applied the way mkdir -p and open() will apply it, so a
// ".." after a missing folder cannot climb past what was checked.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace native_runtime::core::data_folder {

struct ResolvedPath {
  // The nearest existing ancestor (or the path itself), in canonical form.
  std::filesystem::path existing;
  // The whole path: `existing` followed by the missing names.
  std::filesystem::path full;
};

// Fails with "Invalid path" for text holding a NUL character and with
// "Invalid path: No existing ancestor" when nothing of the path exists (an
// empty text, or a relative path whose first name is missing).
base::Result<ResolvedPath> resolve_path(std::string_view path);

}  // namespace native_runtime::core::data_folder
