#pragma once
// The check a presentation passes before the office program sees it: a
// readable .pptx of at most 200 MiB whose package names "[Content_Types].xml"
// and "ppt/presentation.xml", holds 1 to 500 slides and links to nothing
// outside itself. The entry names are found by scanning the bytes for ZIP
// central-directory headers, which cannot be steered into decompressing
// anything; only the relationships parts are inflated, each within 2 MiB.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::uint64_t kMaxPresentationBytes = 209715200;
inline constexpr std::uint64_t kMaxPresentationSlides = 500;
inline constexpr std::string_view kFallbackPresentationName = "presentation.pptx";

struct ValidatedPresentation {
  std::filesystem::path canonical_path;
  // The canonical path's last name, or "presentation.pptx" when it is not UTF-8.
  std::string file_name;
  std::uint64_t bytes = 0;
  std::uint64_t slide_count = 0;
};

// The record, or the first failing check's code: "ppt-render:invalid-input",
// "ppt-render:invalid-extension", "ppt-render:input-not-found",
// "ppt-render:input-too-large", "ppt-render:read-failed",
// "ppt-render:invalid-pptx", "ppt-render:empty-ppt",
// "ppt-render:too-many-slides", "ppt-render:external-content" (a
// relationship other than a hyperlink with TargetMode External), and
// "ppt-render:invalid-pptx" or "ppt-render:input-too-large" for a package
// whose relationships cannot be read or are too large.
base::Result<ValidatedPresentation> validate_presentation_input(os::Env& env, std::string_view path);

// Every central-directory header's name in the order of the data, normalised:
// "\" becomes "/", empty and "." parts go; a name with a ".." part is left out.
std::vector<std::string> list_zip_entry_names(std::string_view bytes);

// The names of the form ppt/slides/slide<digits>.xml, ASCII case ignored.
std::uint64_t count_slide_entries(std::span<const std::string> names);

bool has_content_types_entry(std::span<const std::string> names);
bool has_presentation_entry(std::span<const std::string> names);

}  // namespace native_runtime::office
