#pragma once
// The outputs of stitching, colour replacement, crop and the PDF-to-image
// export: a hidden temporary file in the output folder, removed unless it was
// published, the check of the base name the user chose, and publication under
// the first free numbered name, which never replaces a file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "os/outputs.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kDefaultStitchName = "stitched_image";
inline constexpr std::string_view kStitchInvalidOutputName = "image-stitch:invalid-output-name";
inline constexpr std::string_view kStitchOutputPath = "image-stitch:output-path";
inline constexpr std::size_t kMaxOutputBaseNameChars = 96;
inline constexpr unsigned kMaxOutputNumber = 9999;

// folder/.plovarix-stitch-{pid}-{ns}-{counter}.tmp, nothing created; ns is the
// wall clock in 100 ns steps (so it ends in "00"), the counter counts the
// calls of this process from 0. Removed when dropped unless published.
os::StagedFile stitch_temp_output(os::Env& env, const OutputFolder& folder);
// The same with ".plovarix-pdf-image-" and a counter of its own.
os::StagedFile pdf_image_temp_output(os::Env& env, const OutputFolder& folder);

// "stitched_image" when absent; trimmed of white space; 1 to 96 characters,
// not "." or "..", no control character, no bidirectional override or
// isolate, none of " * / : < > ? \ |, not
// ending in a space or a dot, and no device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9) before the first dot. Else "image-stitch:invalid-output-name".
base::Result<std::string> validate_output_base_name(std::optional<std::string_view> name);

// Publishes the staged file as {name}{extension}, else {name}_{1..9999}{extension}
// (a name holding anything, a dangling link included, is taken), and removes
// the hidden name, answering the published path.
// "image-stitch:invalid-output-name" or "image-stitch:output-path"; the
// staged file is then removed when dropped.
base::Result<std::string> publish_numbered_output(os::Env& env, const OutputFolder& folder, os::StagedFile& staged,
                                                  std::optional<std::string_view> base_name,
                                                  std::string_view extension);

}  // namespace native_runtime::image
