#pragma once
// Small pictures of SVG documents from anywhere on the user's disks: large
// or suspicious documents are refused, nothing a document points to outside
// itself is loaded, and embedded pictures are held to the decoders' limits.
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "image_codec/image.h"

namespace os {
class Env;
}

namespace image_codec {

inline constexpr std::size_t kMaxSvgDocumentBytes = 2097152;
inline constexpr std::size_t kMaxSvgElements = 10000;
inline constexpr std::size_t kMaxSvgEmbeddedImageBytes = 1048576;
inline constexpr std::uint64_t kMaxSvgEmbeddedImagePixels = 24000000;
inline constexpr std::uint32_t kSvgPictureSide = 128;

inline constexpr std::uint64_t kMaxSvgFontBytes = 33554432;

// 8-bit RGBA with straight alpha, the longer side 128 pixels (each side 1 to
// 128), or nothing, without a reason. Text is drawn only with the two faces
// "segoeui.ttf" and "msyh.ttc" of `windows_folder`/Fonts (the WINDIR value,
// none when unset), loaded only for documents that contain "<text"; without
// them text is left out. The system's own fonts are never used; the faces
// are looked at through `env`.
std::optional<image_codec::DecodedImage> render_svg_with_system_fonts(
    os::Env& env, std::span<const std::uint8_t> bytes, const std::optional<std::string>& windows_folder);

// Whether an image element's embedded picture (a data URL's MIME type and
// decoded bytes) may be drawn: at most 1 MiB, one of the five picture types,
// a readable size of at most 24,000,000 pixels.
bool accept_svg_image_data(std::string_view mime_type, std::span<const std::uint8_t> bytes);

}  // namespace image_codec
