/*
 * Checks, inspects and renders pictures meant for PDF pages, and opens a finished PDF. Inspecting
 * and rendering both start from the same path, type and size checks, and then take the format from
 * the bytes rather than from the extension. Inspection returns frame sizes and a digest of the
 * whole file; rendering wants that digest back and refuses the file before decoding if it has
 * changed. TIFF goes through TiffDocument in both jobs, while the other formats get their header,
 * orientation and pixels from image_codec. Opening is separate and works on the canonical path it
 * has checked.
 */
#include "native_runtime/image/pdf_pages/image_pdf.h"


#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "image_codec/decode.h"
#include "image_codec/orientation.h"
#include "image_codec/png.h"
#include "image_codec/resize.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/image/pdf_pages/image_pdf_dpi.h"
#include "native_runtime/image/pdf_pages/image_pdf_error.h"
#include "native_runtime/image/pdf_pages/image_pdf_tiff.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/process.h"

namespace native_runtime::image {

namespace fs = std::filesystem;
using image_codec::ImageFormat;

namespace {

constexpr std::array<std::string_view, 8> kInputExtensions = {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"};

// xdg-open hands the file to the desktop and usually ends at once.
constexpr std::chrono::milliseconds kOpenerWait{2000};

// The library's extension keeps its dot, so "Photo.JPG" gives "jpg", while "a." leaves only the
// dot and counts as having none.
std::optional<std::string> lower_extension(std::string_view path) {
  const std::string extension = fs::path(std::string(path)).extension().string();
  if (extension.size() < 2) return std::nullopt;
  return base::ascii_lower(std::string_view(extension).substr(1));
}

// An 8-bit RGBA picture at the pixel limit takes 40,000,000 * 4 = 160,000,000 bytes, which is
// below the byte limit given here.
image_codec::DecodeLimits single_frame_limits() {
  return image_codec::DecodeLimits{kImagePdfDecodeBytes, kMaxImagePdfSide, kMaxImagePdfSide};
}

// Only the stated size is wanted here; the pixel rule judges it.
image_codec::DecodeLimits header_limits() {
  return image_codec::DecodeLimits{UINT64_MAX, 0, 0};
}

bool is_single_frame_format(ImageFormat format) {
  return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Gif ||
         format == ImageFormat::Webp || format == ImageFormat::Bmp;
}

// Reads size, resolution and orientation from the encoded bytes. A missing resolution is not an
// error and leaves both values empty.
base::Result<ImagePdfFrame> inspect_single_frame(std::span<const std::uint8_t> bytes, ImageFormat format) {
  auto header = image_codec::read_image_header(bytes, format, header_limits());
  if (!header) return image_pdf_fail("decode");
  if (!passes_image_pdf_pixel_rule(header->width, header->height)) return image_pdf_fail("pixels");
  ImagePdfFrame frame{0, header->width, header->height, std::nullopt, std::nullopt};
  if (auto dpi = read_image_dpi(bytes, format)) {
    frame.dpi_x = dpi->x;
    frame.dpi_y = dpi->y;
  }
  // A quarter turn swaps the resolution along with the sides: 4000 x 3000 at 300 by 150 dpi
  // becomes 3000 x 4000 at 150 by 300.
  if (image_codec::orientation_swaps_axes(image_codec::read_image_orientation(bytes, format))) {
    std::swap(frame.width, frame.height);
    std::swap(frame.dpi_x, frame.dpi_y);
  }
  return frame;
}

// c' = floor(((255 - a) * 255 + c * a + 127) / 255), alpha 255.
void flatten_on_white(image_codec::DecodedImage& image) {
  // The step of four bytes needs 8-bit RGBA pixels, so the caller converts with to_rgba8 first.
  std::uint8_t* p = image.pixels.data();
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const unsigned a = p[3];
    // By the formula above, c = 100 with a = 128 gives 45312 / 255, so 177; a = 0 gives white and
    // a = 255 keeps the colour.
    for (int c = 0; c < 3; ++c) p[c] = image_codec::blend_over(p[c], a, 255);
    p[3] = 255;
  }
}

// The index picks a TIFF page; the other formats offer frame 0 alone, matching the single frame
// that inspection lists for them.
base::Result<image_codec::DecodedImage> decode_frame(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                     std::uint64_t index) {
  if (format == ImageFormat::Tiff) {
    auto document = TiffDocument::open(bytes);
    if (!document) return base::fail(document.error());
    return document->decode_page(index);
  }
  if (index != 0) return image_pdf_fail("page");
  auto header = image_codec::read_image_header(bytes, format, header_limits());
  if (!header) return image_pdf_fail("decode");
  // Judged on the header, so an oversized picture is refused before its pixels are decoded.
  if (!passes_image_pdf_pixel_rule(header->width, header->height)) return image_pdf_fail("pixels");
  const auto orientation = image_codec::read_image_orientation(bytes, format);
  auto image = image_codec::decode_image(bytes, format, single_frame_limits());
  if (!image) return image_pdf_fail("decode");
  // Turning the pixels here makes them agree with the swapped size that inspection reported.
  return image_codec::apply_orientation(std::move(*image), orientation);
}

}  // namespace

// The side and area limits both matter: 32768 x 1220 is 39,976,960 pixels and passes, while 32768
// x 1221 is 40,009,728 and does not. Zero sides are refused.
bool passes_image_pdf_pixel_rule(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImagePdfSide && height <= kMaxImagePdfSide &&
         std::uint64_t{width} * height <= kMaxImagePdfFramePixels;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  // A failed hash becomes an empty string, which render_image_pdf_page can never match because it
  // asks for 64 characters.
  return os::sha256_hex(bytes).value_or(std::string());
}

base::Result<std::vector<std::uint8_t>> read_image_pdf_input_bytes(os::Env& env, std::string_view path) {
  // A NUL would end the path early in system calls, so the name checked and the name opened could
  // differ.
  if (path.find('\0') != std::string_view::npos || !fs::path(std::string(path)).is_absolute())
    return image_pdf_fail("input");
  const auto extension = lower_extension(path);
  if (!extension || std::find(kInputExtensions.begin(), kInputExtensions.end(), *extension) == kInputExtensions.end())
    return image_pdf_fail("format");
  auto info = env.file_info(fs::path(std::string(path)));
  if (!info || info->kind != os::FileKind::Regular) return image_pdf_fail("input");
  // Refuses by the stated size before anything is read into memory.
  if (info->size == 0 || info->size > kMaxImagePdfInputBytes) return image_pdf_fail("input-size");
  // The path itself, never a link put there since the check.
  auto text = env.read_file(fs::path(std::string(path)), kMaxImagePdfInputBytes, os::Follow::No);
  // The file may have grown since its size was checked; the read's own limit then reports EFBIG,
  // which maps to the same code as the earlier check.
  if (!text) return image_pdf_fail(text.error().code == EFBIG ? "input-size" : "input");
  // Covers a file that was emptied between the size check and the read.
  if (text->empty()) return image_pdf_fail("input-size");
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

base::Result<ImageFormat> sniff_image_pdf_format(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kBigTiffLittle[8] = {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00};
  static constexpr std::uint8_t kBigTiffBig[8] = {0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00};
  // The length is tested first, since each comparison reads eight bytes; shorter input goes
  // straight to the codec's detector.
  if (bytes.size() >= 8 &&
      (std::memcmp(bytes.data(), kBigTiffLittle, 8) == 0 || std::memcmp(bytes.data(), kBigTiffBig, 8) == 0))
    return ImageFormat::Tiff;
  auto format = image_codec::detect_image_format(bytes);
  if (!format) return image_pdf_fail("format");
  return *format;
}

base::Result<ImagePdfInspection> inspect_image_pdf_bytes(std::span<const std::uint8_t> bytes) {
  auto format = sniff_image_pdf_format(bytes);
  if (!format) return base::fail(format.error());
  ImagePdfInspection result;
  if (is_single_frame_format(*format)) {
    auto frame = inspect_single_frame(bytes, *format);
    if (!frame) return base::fail(frame.error());
    result.frames.push_back(*frame);
  } else if (*format == ImageFormat::Tiff) {
    auto document = TiffDocument::open(bytes);
    if (!document) return base::fail(document.error());
    auto pages = document->list_pages();
    if (!pages) return base::fail(pages.error());
    for (std::size_t i = 0; i < pages->size(); ++i) {
      const TiffPageInfo& page = (*pages)[i];
      // The position in the list is the index that a later render passes to decode_page.
      result.frames.push_back(ImagePdfFrame{i, page.width, page.height, page.dpi_x, page.dpi_y});
    }
  } else {
    // Reached when the codec recognises a format that this tool does not take.
    return image_pdf_fail("format");
  }
  result.bytes = bytes.size();
  // Covers the whole file, so a change in metadata alone also makes a later render refuse it.
  result.digest = sha256_hex(bytes);
  result.first_frame = *format == ImageFormat::Gif || *format == ImageFormat::Webp;
  return result;
}

// The cheap box checks come first, then the digest, and only then the decoding. Flattening comes
// before shrinking, so the hidden colours of transparent pixels do not bleed into the edges when
// neighbours are mixed.
base::Result<std::vector<std::uint8_t>> render_image_pdf_page(std::span<const std::uint8_t> bytes,
                                                              std::string_view digest, std::uint64_t index,
                                                              std::uint32_t max_width, std::uint32_t max_height) {
  // The area has its own limit: 4000 x 4000 is exactly 16,000,000 and passes, while 8192 x 8192
  // keeps to the side limit but is refused.
  if (max_width < 1 || max_height < 1 || max_width > kMaxImagePdfRenderSide || max_height > kMaxImagePdfRenderSide ||
      std::uint64_t{max_width} * max_height > kMaxImagePdfRenderPixels || index > kMaxImagePdfIndex)
    return image_pdf_fail("pixels");
  // The length test matters because sha256_hex returns an empty string on failure, which would
  // otherwise equal an empty digest.
  if (digest.size() != 64 || digest != sha256_hex(bytes)) return image_pdf_fail("changed");
  auto format = sniff_image_pdf_format(bytes);
  if (!format) return base::fail(format.error());
  auto image = decode_frame(bytes, *format, index);
  if (!image) return base::fail(image.error());

  if (image_codec::has_alpha(image->color_type)) {
    *image = image_codec::to_rgba8(std::move(*image));
    flatten_on_white(*image);
  }
  // One side over the box is enough to resize; a picture that already fits keeps its size.
  if (image->width > max_width || image->height > max_height) {
    const auto size = image_codec::fit_size(image->width, image->height, max_width, max_height);
    *image = image_codec::resize_lanczos3(*image, size.width, size.height);
  }
  // Pictures without alpha skipped the conversion above, so it is done here to give the encoder
  // one layout.
  auto png = image_codec::encode_png(image_codec::to_rgba8(std::move(*image)), image_codec::PngCompression::Fast);
  if (!png) return image_pdf_fail("encode");
  if (png->size() > kMaxImagePdfOutputBytes) return image_pdf_fail("output-size");
  return std::move(*png);
}

base::Result<fs::path> check_image_pdf_result(os::Env& env, std::string_view path) {
  // Every refusal carries the same code, so the caller cannot tell which check failed.
  const auto refuse = [] { return image_pdf_fail("open"); };
  if (path.find('\0') != std::string_view::npos) return refuse();
  const fs::path given{std::string(path)};
  if (!given.is_absolute() || lower_extension(path) != "pdf") return refuse();
  auto info = env.file_info(given);
  if (!info || info->kind != os::FileKind::Regular || info->size < kMinImagePdfResultBytes ||
      info->size > kMaxImagePdfResultBytes)
    return refuse();
  // Links are resolved before the folder check, so a link inside an allowed folder is judged by
  // where it leads. The header is then read from this same path, which is also the one returned.
  auto canonical = core::data_folder::canonicalize(given);
  if (!canonical) return refuse();
  if (!core::data_folder::ensure_path_allowed(env, canonical->string())) return refuse();
  std::array<char, 5> head{};
  auto got = env.read_file_into(*canonical, head);
  // A short read is refused too, as fewer than five bytes cannot hold the marker.
  if (!got || *got != head.size() || std::string_view(head.data(), head.size()) != "%PDF-") return refuse();
  return std::move(*canonical);
}

base::Result<ImagePdfInspection> inspect_image_pdf_input_blocking(os::Env& env, std::string_view path) {
  auto bytes = read_image_pdf_input_bytes(env, path);
  if (!bytes) return base::fail(bytes.error());
  return inspect_image_pdf_bytes(*bytes);
}

base::Result<std::vector<std::uint8_t>> read_image_pdf_page_blocking(os::Env& env, std::string_view path,
                                                                     std::string_view digest, std::uint64_t index,
                                                                     std::uint32_t max_width,
                                                                     std::uint32_t max_height) {
  auto bytes = read_image_pdf_input_bytes(env, path);
  if (!bytes) return base::fail(bytes.error());
  // The file was read afresh, so the digest check in this call is what ties the page to the
  // earlier inspection.
  return render_image_pdf_page(*bytes, digest, index, max_width, max_height);
}

base::Status open_image_pdf_result_blocking(os::Env& env, std::string_view path) {
  auto canonical = check_image_pdf_result(env, path);
  if (!canonical) return base::fail(canonical.error());
  os::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {canonical->string()};
  // An override with a value is set for the child and one without a value is removed, so the
  // viewer starts with the same view of the variables as env.
  for (auto& [name, value] : env.variable_overrides()) {
    if (value) {
      options.env_set.emplace_back(name, *value);
    } else {
      options.env_remove.push_back(name);
    }
  }
  auto child = os::spawn(options);
  if (!child) return image_pdf_fail("open");
  // The outer result tells whether waiting worked; an empty inner value means the child was still
  // running when the time ran out.
  auto ended = child->wait_for(kOpenerWait);
  if (!ended) return image_pdf_fail("open");
  if (!*ended) {
    // Still running with the viewer: let it be, and reap it when it ends.
    std::thread([opener = std::move(*child)]() mutable {
      base::ignore_result(opener.wait(), "only reaps the child; its exit status is not needed");
    }).detach();
    return base::ok();
  }
  // An opener that ends in time with a failing status is reported; one that fails later, after the
  // wait, is not.
  if (!(**ended).success()) return image_pdf_fail("open");
  return base::ok();
}

}  // namespace native_runtime::image
