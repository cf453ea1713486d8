#pragma once
// How colour replacement and crop write their result: the output format the
// caller names, the encoder into a fresh temporary file, and the flow from
// the base-name check to the published file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/image/outputs/output_folder.h"

namespace os {
class Env;
class StagedFile;
}

namespace native_runtime::image {

inline constexpr std::string_view kEditedWriteFailed = "image-crop:write-failed";
inline constexpr std::string_view kEditedEncodeFailed = "image-crop:encode-failed";

enum class EditedImageFormat : std::uint8_t { Png, Jpeg, Webp, Bmp };

// Trimmed and lower-cased: "png", "jpg" or "jpeg", "webp", "bmp"; none otherwise.
std::optional<EditedImageFormat> parse_edited_image_format(std::string_view text);
// "PNG", "JPG", "WEBP", "BMP".
std::string_view edited_format_label(EditedImageFormat format);
// ".png", ".jpg", ".webp", ".bmp".
std::string_view edited_format_extension(EditedImageFormat format);

// The staged file, new (never an existing one, nor through a link). PNG and
// BMP in the image's own layout (16 bits kept by PNG); JPEG flattened onto
// the background's R, G, B (packed R in the lowest byte) at `quality`; WebP
// lossless. "image-crop:write-failed" when the file cannot be made,
// "image-crop:encode-failed" when encoding or writing fails; a partial file
// is removed when the staged file is dropped.
base::Status encode_edited_image(os::StagedFile& staged, const image_codec::DecodedImage& image,
                                 EditedImageFormat format, int quality, std::uint32_t background);

struct EditedImageOutput {
  std::string output_path;
  std::uint64_t bytes = 0;
  std::string_view format;  // the label
};

// The write flow into the canonical output folder. `area` words the caller's
// own codes ("{area}:invalid-output-name", "{area}:publish-failed"); the
// encoder's two codes pass unchanged. `checkpoint` runs right before and
// right after encoding; its error ends the flow.
struct EditedImageWrite {
  os::Env& env;
  std::string_view area;
  const OutputFolder& folder;
  std::string_view base_name;
  EditedImageFormat format;
  int quality = 0;
  std::uint32_t background = 0;
  std::function<base::Status(bool after_encoding)> checkpoint;
};

base::Result<EditedImageOutput> write_edited_image(const EditedImageWrite& write,
                                                   const image_codec::DecodedImage& image);

}  // namespace native_runtime::image
