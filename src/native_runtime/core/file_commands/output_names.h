#pragma once
// Output file names the front end sends: the split into stem and extension
// (by the last dot), and the checks of the PDF-enhance and icon-archive names.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::core::file_commands {

struct FileNameParts {
  std::string stem;
  std::optional<std::string> extension;  // empty for a name ending in a dot
};

// "a.tar.gz" -> ("a.tar", "gz"); ".notes" -> (".notes", none); "a." -> ("a", "");
// "." and ".." (and "") have no stem: none.
std::optional<FileNameParts> split_file_name(std::string_view name);

// Exactly one path component: not empty, no "/" (so never absolute).
bool is_single_component(std::string_view name);

// The stem of a valid PDF-enhance output name, or "pdf-enhance:output-path".
base::Result<std::string> validate_pdf_enhance_file_name(std::string_view name);

struct IconArchiveName {
  std::string stem;
  std::string extension;  // "zip" in the case it was written
};
// "Invalid icon archive file name", "Icon archive file name must not contain
// a path" or "Icon archive file must use .zip".
base::Result<IconArchiveName> validate_icon_archive_name(std::string_view name);

}  // namespace native_runtime::core::file_commands
