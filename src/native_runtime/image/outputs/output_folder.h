#pragma once
// The output folder of an image tool: the text the user chose, checked by
// the path gate, created one component at a time without following a link,
// held open, and checked again where the open folder really is. Every output
// is written through the open folder. Works on the real file system, since it
// must see real links.
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/data_folder/gated_folder.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kOutputDirInvalid = "Image output directory is invalid";

using OutputFolder = core::data_folder::GatedFolder;

// The open folder with its canonical path, or "Image output directory is
// invalid" (blank, a control character, a bidirectional override or a ".."
// part), the path gate's refusal,
// "Cannot create image output directory: …", "Image output path is not a
// directory" or "Cannot resolve image output directory: …". Folders made
// before a later failure stay. The gate's folders come from `env`.
base::Result<OutputFolder> ensure_image_output_dir(os::Env& env, std::string_view text);

}  // namespace native_runtime::image
