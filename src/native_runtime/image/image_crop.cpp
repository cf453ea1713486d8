/*
 * Turns, mirrors and cuts one picture by copying whole pixels, then passes the cut to
 * write_edited_image(). crop_image_file() checks what it can before decoding, but the rotation and
 * the rectangle are checked after it, when the picture's size is known. The rectangle is given in
 * the coordinates of the turned and mirrored picture, so the turn has to come before the cut.
 */
#include "native_runtime/image/image_crop.h"

#include <cstring>
#include <limits>

#include "base/strings.h"
#include "native_runtime/image/outputs/edited_output.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "native_runtime/image/outputs/path_names.h"

namespace native_runtime::image {

namespace {

namespace codec = image_codec;

constexpr std::string_view kArea = "image-crop";
constexpr std::string_view kDefaultStem = "image";

// Builds codes such as "image-crop:decode-failed". The reason given by the failing call is
// dropped.
base::Result<CropImageResult> crop_fail(std::string_view code) {
  return base::fail(std::string(kArea) + ":" + std::string(code));
}

// Where the pixel at (x, y) of the source lands in the turned picture.
struct Turn {
  std::uint32_t width, height;  // of the source
  std::uint16_t rotation;
  // Coordinates count from 0 at the top left, and x and y must lie inside the source.
  void map(std::uint32_t x, std::uint32_t y, std::uint32_t& to_x, std::uint32_t& to_y) const {
    switch (rotation) {
      // In a source 4 wide and 3 high, (0, 0) goes to (2, 0), the top right corner of the turned
      // picture, which is 3 wide and 4 high.
      case 90: to_x = height - 1 - y, to_y = x; return;
      case 180: to_x = width - 1 - x, to_y = height - 1 - y; return;
      // In the same 4 by 3 source, (0, 0) goes to (0, 3), the bottom left corner.
      case 270: to_x = y, to_y = width - 1 - x; return;
      default: to_x = x, to_y = y; return;
    }
  }
};

// The base name: the caller's unless blank, else "<stem>_crop".
std::string crop_base_name(const CropImageJob& job, const std::filesystem::path& input) {
  // Trimming serves only to test for a blank name. A name that isn't blank is returned with its
  // outer spaces.
  if (job.output_name && !base::trim_unicode(*job.output_name).empty()) return *job.output_name;
  // The view points into this path: it must outlive the view.
  const std::filesystem::path stem_path = input.stem();
  // "photo.png" gives "photo_crop". A stem that is empty or can't be had as UTF-8 gives
  // "image_crop".
  const auto stem = utf8_str_or_none(stem_path.native());
  return std::string(stem && !stem->empty() ? *stem : kDefaultStem) + "_crop";
}

}  // namespace

// Only the four exact values pass, so 360 is an error and not a full turn. A 4 by 3 picture
// becomes 3 by 4 at 90 or 270.
base::Result<codec::ImageSize> rotated_dimensions(std::uint32_t width, std::uint32_t height, std::uint16_t rotation) {
  switch (rotation) {
    case 0:
    case 180: return codec::ImageSize{width, height};
    case 90:
    case 270: return codec::ImageSize{height, width};
    default: return base::fail("image-crop:invalid-rotation");
  }
}

base::Status validate_crop_rect(const CropImageJob& job, std::uint32_t turned_width, std::uint32_t turned_height) {
  if (job.crop_width == 0 || job.crop_height == 0) return base::fail("image-crop:invalid-crop");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Added in 64 bits, since a 32-bit sum could wrap: crop_x 4294967295 with width 1 would give 0
  // and pass as inside the picture.
  const std::uint64_t right = std::uint64_t(job.crop_x) + job.crop_width;
  const std::uint64_t bottom = std::uint64_t(job.crop_y) + job.crop_height;
  if (right > kMax || bottom > kMax) return base::fail("image-crop:invalid-crop");
  // right and bottom lie one past the last pixel, so being equal to the picture's size is allowed:
  // x 2 with width 1 fits a picture 3 wide.
  if (right > turned_width || bottom > turned_height) return base::fail("image-crop:crop-out-of-bounds");
  return base::ok();
}

// Relies on a rotation that was already checked. Any other value would act like 0, here and in
// Turn.
codec::DecodedImage rotate_and_flip(const codec::DecodedImage& image, std::uint16_t rotation, bool flip_horizontal,
                                    bool flip_vertical) {
  const bool quarter = rotation == 90 || rotation == 270;
  const std::uint32_t out_w = quarter ? image.height : image.width;
  const std::uint32_t out_h = quarter ? image.width : image.height;
  codec::DecodedImage out = codec::make_image(out_w, out_h, image.color_type, image.depth);
  const std::size_t bpp = image.bytes_per_pixel();
  const Turn turn{image.width, image.height, rotation};
  // Walks the source, not the output. The mapping is one to one, so the output is filled without
  // gaps.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.row_bytes();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint32_t to_x = 0, to_y = 0;
      turn.map(x, y, to_x, to_y);
      // Applied to the turned position and measured with the output's width. In the example of 90
      // degrees, to_x 2 in a width of 3 becomes 0.
      if (flip_horizontal) to_x = out_w - 1 - to_x;
      if (flip_vertical) to_y = out_h - 1 - to_y;
      // The index is computed as size_t, so that large pictures don't overflow 32 bits, and counts
      // pixels over rows without padding.
      std::memcpy(out.pixels.data() + (std::size_t(to_y) * out_w + to_x) * bpp, row + std::size_t(x) * bpp, bpp);
    }
  }
  return out;
}

// The order of the checks decides which code is returned when several things are wrong.
base::Result<CropImageResult> crop_image_file(const CropImageJob& job) {
  auto input = inspect_input_image(job.env, job.input_path);
  if (!input) return crop_fail("invalid-input");
  auto folder = ensure_image_output_dir(job.env, job.output_dir);
  if (!folder) return crop_fail("invalid-output-dir");
  const auto format = parse_edited_image_format(job.format);
  if (!format) return crop_fail("unsupported-format");
  if (job.jpeg_quality < 1 || job.jpeg_quality > 100) return crop_fail("invalid-quality");
  auto background = parse_rgba_hex(job.background_rgba);
  if (!background) return crop_fail("invalid-background");
  auto decoded = open_image_file(job.env, input->path);
  if (!decoded) return crop_fail("decode-failed");
  auto turned_size = rotated_dimensions(decoded->width, decoded->height, job.rotation);
  // These errors already carry the "image-crop:" prefix, so they are passed on without
  // crop_fail().
  if (!turned_size) return std::unexpected(turned_size.error());
  if (auto rect = validate_crop_rect(job, turned_size->width, turned_size->height); !rect) {
    return std::unexpected(rect.error());
  }

  codec::DecodedImage turned = rotate_and_flip(*decoded, job.rotation, job.flip_horizontal, job.flip_vertical);
  decoded->pixels = {};
  codec::DecodedImage cut = codec::make_image(job.crop_width, job.crop_height, turned.color_type, turned.depth);
  const std::size_t bpp = turned.bytes_per_pixel();
  for (std::uint32_t y = 0; y < job.crop_height; ++y) {
    // crop_y + y can't wrap, because validate_crop_rect() has shown that the bottom edge lies
    // within the turned picture.
    const std::uint8_t* from =
        turned.pixels.data() + std::size_t(job.crop_y + y) * turned.row_bytes() + std::size_t(job.crop_x) * bpp;
    // A row of the rectangle is contiguous in the turned picture, so one copy moves it whole.
    std::memcpy(cut.pixels.data() + std::size_t(y) * cut.row_bytes(), from, cut.row_bytes());
  }
  turned.pixels = {};

  const std::string name = crop_base_name(job, input->path);
  // Red goes into the lowest byte and alpha into the highest: 11, 22, 33 and 44 in hex for red,
  // green, blue and alpha give 0x44332211.
  const std::uint32_t packed = std::uint32_t(background->red) | std::uint32_t(background->green) << 8 |
                               std::uint32_t(background->blue) << 16 | std::uint32_t(background->alpha) << 24;
  auto written = write_edited_image(
      EditedImageWrite{job.env, kArea, *folder, name, *format, job.jpeg_quality, packed, nullptr}, cut);
  if (!written) return std::unexpected(written.error());
  return CropImageResult{std::move(written->output_path), cut.width, cut.height, written->bytes,
                         std::string(written->format)};
}

}  // namespace native_runtime::image
