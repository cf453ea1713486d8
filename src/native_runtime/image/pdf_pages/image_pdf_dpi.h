#pragma once
// The resolution a picture file states, in dots per inch, read from its own
// metadata without decoding it: PNG pHYs and eXIf, JPEG JFIF and EXIF, WebP
// EXIF and the BMP header. Every walker is bounded (4096 chunks or segments,
// 512 EXIF entries) and checks each length against the bytes before reading.
#include <cstdint>
#include <optional>
#include <span>

#include "image_codec/format.h"

namespace native_runtime::image {

inline constexpr double kMinUsableDpi = 36.0;
inline constexpr double kMaxUsableDpi = 2400.0;
inline constexpr int kMaxMetadataBlocks = 4096;
inline constexpr std::uint32_t kMaxExifEntries = 512;

struct DpiPair {
  double x = 0;
  double y = 0;
  bool operator==(const DpiPair&) const = default;
};

// Finite and from 36 to 2400 inclusive.
bool is_usable_dpi(double dpi);

// Each axis takes the other's value when its own is not usable; unknown when
// neither is.
std::optional<DpiPair> normalise_dpi_pair(bool x_present, double x, double y);

// A TIFF-structured EXIF block: XResolution/YResolution with ResolutionUnit
// (inches when absent).
std::optional<DpiPair> read_exif_dpi(std::span<const std::uint8_t> block);

// By content format; GIF (and TIFF, read through its tags) give unknown here.
std::optional<DpiPair> read_image_dpi(std::span<const std::uint8_t> bytes, image_codec::ImageFormat format);

}  // namespace native_runtime::image
