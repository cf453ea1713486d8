#pragma once
// The output folder of an image tool: the text the user chose, checked by
// the path gate, created one component at a time without following a link,
// and checked again once it exists. Works on the real file system, since it
// must see real links.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kOutputDirInvalid = "Image output directory is invalid";

// The canonical folder, or "Image output directory is invalid" (blank, a NUL
// character or a ".." part), the path gate's refusal, "Cannot create image
// output directory: …", "Image output path is not a directory" or "Cannot
// resolve image output directory: …". Folders made before a later failure stay.
// The gate's folders come from `env`.
base::Result<std::filesystem::path> ensure_image_output_dir(os::Env& env, std::string_view text);

}  // namespace native_runtime::image
