/*
 * Turns a user-chosen picture into a PNG with 8-bit RGBA pixels for icon generation. Cheap checks
 * on path, extension, file kind and size come before the decode, and the pixel count and the size
 * of the encoded PNG are checked afterwards.
 */
#include "native_runtime/image/icon_source.h"

#include <filesystem>
#include <string>

#include "base/strings.h"
#include "image_codec/image.h"
#include "image_codec/png.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/image/image_input.h"
#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

bool is_icon_source_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  // Covers no extension as well as a lone dot, as in "photo."; substr(1) on an empty view would
  // throw.
  if (extension.size() < 2) return false;
  const std::string lower = base::ascii_lower(std::string_view(extension).substr(1));
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp";
}

}  // namespace

base::Result<IconSource> prepare_icon_source_image(os::Env& env, std::string_view path) {
  // C path functions stop at a NUL, so the name checked and the name opened could differ.
  if (path.find('\0') != std::string_view::npos) return base::fail("Invalid image path");
  // All later steps use this resolved path, so the extension tested belongs to the file that is
  // decoded.
  auto canonical = core::data_folder::canonicalize(fs::path(path));
  if (!canonical) return base::fail("Cannot access image file: " + canonical.error());
  // Refused before a byte of the content is read.
  if (!is_icon_source_extension(*canonical))
    return base::fail("Only PNG, JPEG, and WebP images can be used for icon generation.");
  auto info = env.file_info(*canonical);
  if (!info) return base::fail("Cannot read image file metadata: " + info.error().text());
  if (info->kind != os::FileKind::Regular) return base::fail("Input path must be an image file");
  if (info->size == 0 || info->size > kMaxIconSourceBytes)
    return base::fail("The image file is empty or exceeds the supported file size limit.");

  auto decoded = open_image_file(env, *canonical);
  if (!decoded) return base::fail("Cannot decode image file: " + decoded.error());
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  if (decoded->width == 0 || decoded->height == 0 || pixels > kMaxIconSourcePixels)
    return base::fail("Image dimensions exceed the supported pixel limit.");

  IconSource result;
  // Dimensions are copied now because `decoded` is moved from in the conversion below.
  result.width = decoded->width;
  result.height = decoded->height;
  result.source_bytes = info->size;
  auto png = image_codec::encode_png(image_codec::to_rgba8(std::move(*decoded)), image_codec::PngCompression::Fast);
  if (!png) return base::fail("Cannot prepare image for icon generation: " + png.error());
  // A small JPEG or WebP can grow when stored as PNG, so the input's byte limit is applied again
  // to the output.
  if (png->empty() || png->size() > kMaxIconSourceBytes)
    return base::fail("Prepared image exceeds the supported file size limit.");
  result.png = std::move(*png);
  return result;
}

}  // namespace native_runtime::image
