#pragma once
// The picture a recognition works on: 8-bit RGB, flattened on white, with a
// dark background turned light so that text is always dark on light.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "image_codec/image.h"

namespace native_runtime::local_ocr::engine {

inline constexpr std::size_t kMaxImageBytes = 25'165'824;  // 24 MiB of encoded data
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 32'000'000;
inline constexpr std::uint64_t kMaxDecodeBytes = 256ull << 20;

// Errors: "ocr:image-too-large" (no bytes, over 24 MiB, or a side or the
// pixel count over the limits by the header), "ocr:invalid-image" (the
// format is not known from the content, or the data does not decode).
// EXIF orientation is not applied.
base::Result<image_codec::DecodedImage> prepare_ocr_image(std::span<const std::uint8_t> bytes);

// One channel over white: (c × a + (255 − a) × 255) ÷ 255, truncated.
constexpr std::uint8_t flatten_on_white(unsigned channel, unsigned alpha) {
  return static_cast<std::uint8_t>((channel * alpha + (255 - alpha) * 255) / 255);
}

// Whether three or four of the samples near the corners (at a twentieth of
// each side in from the edges) are dark: R + G + B < 240.
bool has_dark_background(const image_codec::DecodedImage& rgb);

}  // namespace native_runtime::local_ocr::engine
