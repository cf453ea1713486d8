#pragma once
// Deleting a temporary presentation preview: a folder named
// "..._ppt_to_image_preview" (or that with "_1" to "_9999") in an allowed
// place that holds exactly the preview PDF and its manifest, which must call
// itself a temporary preview of exactly these paths. Anything else is refused
// before the first deletion. The folder is held open from the listing to the
// end, so a folder swapped for a link after the checks deletes nothing
// elsewhere.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::uint64_t kMaxPreviewManifestBytes = 131072;

// Success (also when the folder is already gone) or a "ppt-render:cleanup-" code.
base::Status discard_ppt_to_image_preview(os::Env& env, std::string_view output_dir, std::string_view output_path,
                                          std::string_view manifest_path);

// The canonical path of an absolute, allowed file that is no folder and no
// link; "ppt-render:cleanup-invalid-path" or "ppt-render:cleanup-not-found".
base::Result<std::filesystem::path> validate_cleanup_file(os::Env& env, std::string_view path);

// A file of at least 5 bytes that starts "%PDF-"; else "ppt-render:cleanup-invalid-output".
base::Status require_pdf_header(os::Env& env, const std::filesystem::path& path);

// Whether `value` is a text whose canonical path is `canonical`.
bool manifest_path_matches(const payload::Json& value, const std::filesystem::path& canonical);

bool is_pdf_extension(std::string_view extension);

}  // namespace native_runtime::office
