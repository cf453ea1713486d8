#pragma once
// The native side of the image-to-PDF tool: inspecting an input picture (size,
// SHA-256 digest, each frame's size and resolution), rendering one frame or
// TIFF page as a PNG that fits a box, and opening the finished PDF. Every
// error is "image-pdf:" followed by a code. Nothing is kept between calls; the
// digest ties a render to the inspection the front end saw.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/format.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::uint64_t kMaxImagePdfInputBytes = 67'108'864;   // 64 MiB
inline constexpr std::uint64_t kMaxImagePdfOutputBytes = 67'108'864;  // a PNG of one more byte is refused
inline constexpr std::uint64_t kImagePdfDecodeBytes = 201'326'592;    // 192 MiB
inline constexpr std::uint32_t kMaxImagePdfSide = 32768;
inline constexpr std::uint64_t kMaxImagePdfFramePixels = 40'000'000;
inline constexpr std::uint32_t kMaxImagePdfRenderSide = 8192;
inline constexpr std::uint64_t kMaxImagePdfRenderPixels = 16'000'000;
inline constexpr std::uint64_t kMaxImagePdfIndex = 99;
inline constexpr std::uint64_t kMinImagePdfResultBytes = 8;
inline constexpr std::uint64_t kMaxImagePdfResultBytes = 104'857'600;  // 100 MiB

struct ImagePdfFrame {
  std::uint64_t index = 0;
  std::uint32_t width = 0;   // after the frame's orientation
  std::uint32_t height = 0;
  std::optional<double> dpi_x;  // null when the file states none usable
  std::optional<double> dpi_y;
};

struct ImagePdfInspection {
  std::uint64_t bytes = 0;
  std::string digest;  // lower-case hexadecimal SHA-256
  std::vector<ImagePdfFrame> frames;
  bool first_frame = false;  // GIF and WebP: later frames are never used
};

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// An absolute path with an accepted extension naming a regular file (not a
// link) of 1 byte to 64 MiB: its bytes.
base::Result<std::vector<std::uint8_t>> read_image_pdf_input_bytes(os::Env& env, std::string_view path);

// The two BigTIFF headers first, then the codec's signatures.
base::Result<image_codec::ImageFormat> sniff_image_pdf_format(std::span<const std::uint8_t> bytes);

// Headers, orientation, resolution and TIFF directories only; no pixel is
// decoded.
base::Result<ImagePdfInspection> inspect_image_pdf_bytes(std::span<const std::uint8_t> bytes);

// Frame `index` upright, laid over white, shrunk (never enlarged) to fit the
// box with Lanczos3, as an 8-bit RGBA PNG.
base::Result<std::vector<std::uint8_t>> render_image_pdf_page(std::span<const std::uint8_t> bytes,
                                                              std::string_view digest, std::uint64_t index,
                                                              std::uint32_t max_width, std::uint32_t max_height);

// The finished PDF to open: absolute ".pdf" path of a regular file of 8 bytes
// to 100 MiB inside the allowed folders, starting with "%PDF-". Its canonical
// path.
base::Result<std::filesystem::path> check_image_pdf_result(os::Env& env, std::string_view path);

// The blocking parts of the three commands.
base::Result<ImagePdfInspection> inspect_image_pdf_input_blocking(os::Env& env, std::string_view path);
base::Result<std::vector<std::uint8_t>> read_image_pdf_page_blocking(os::Env& env, std::string_view path,
                                                                     std::string_view digest, std::uint64_t index,
                                                                     std::uint32_t max_width,
                                                                     std::uint32_t max_height);
// Hands the checked PDF to the desktop's default viewer through xdg-open,
// started from an argument array with the Env's variables.
base::Status open_image_pdf_result_blocking(os::Env& env, std::string_view path);

}  // namespace native_runtime::image
