/*
 * Decides which format a picture has, from its leading bytes or from a file extension. Detection
 * compares fixed signatures and reads nothing beyond them, so a match does not mean that the rest
 * of the file is valid. The chooser tries detection first and falls back to the caller's hint,
 * failing only when both are absent.
 */
#include "image_codec/format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/strings.h"

namespace image_codec {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Tiff: return "TIFF";
  }
  // Reached only for a value outside the enumerators.
  return "image";
}

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded NULs in the length. Signatures below such as "II*\0" would lose
  // their last byte as plain C strings.
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
  // RIFF also wraps other kinds of file, such as WAV, so bytes 8 to 11 must name WEBP. Bytes 4 to
  // 7 hold a size and are not compared.
  if (starts_with(bytes, "RIFF"sv) && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
  // The first pair is classic TIFF. The second is BigTIFF, whose signature here includes the
  // offset size 8 and the zero field after it.
  if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv) ||
      starts_with(bytes, "II+\0\x08\0\0\0"sv) || starts_with(bytes, "MM\0+\0\x08\0\0"sv)) {
    return ImageFormat::Tiff;
  }
  return std::nullopt;
}

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  struct Name {
    std::string_view extension;
    ImageFormat format;
  };
  static constexpr std::array<Name, 8> kNames{{{"png", ImageFormat::Png},
                                               {"jpg", ImageFormat::Jpeg},
                                               {"jpeg", ImageFormat::Jpeg},
                                               {"gif", ImageFormat::Gif},
                                               {"webp", ImageFormat::Webp},
                                               {"bmp", ImageFormat::Bmp},
                                               {"tif", ImageFormat::Tiff},
                                               {"tiff", ImageFormat::Tiff}}};
  // The table is in lower case, so "JPG" matches "jpg". An extension passed with its dot finds
  // nothing.
  const std::string lower = base::ascii_lower(extension);
  const auto* found = std::find_if(kNames.begin(), kNames.end(), [&](const Name& n) { return n.extension == lower; });
  if (found == kNames.end()) return std::nullopt;
  return found->format;
}

base::Result<ImageFormat> choose_image_format(std::span<const std::uint8_t> bytes, std::optional<ImageFormat> hint) {
  // A recognised signature overrides the hint even when the two disagree.
  if (auto detected = detect_image_format(bytes)) return *detected;
  if (hint) return *hint;
  return base::fail("Unsupported image format");
}

}  // namespace image_codec
