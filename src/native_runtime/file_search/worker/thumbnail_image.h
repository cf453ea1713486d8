#pragma once
// The two image steps of a file-search preview, run inside the worker child:
// picture bytes to an upright image within the preview's limits, and an image
// to the small PNG the results window shows.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"

namespace native_runtime::file_search {

inline constexpr std::uint64_t kMaxThumbnailPixels = 24000000;
inline constexpr std::uint64_t kThumbnailDecodeBytes = 134217728;
inline constexpr std::uint32_t kThumbnailSide = 128;

// The format from the content alone; 1 to 24,000,000 pixels by the header,
// then decoded under a 128 MiB cap on the stored samples and turned upright.
base::Result<image_codec::DecodedImage> decode_thumbnail_image(std::span<const std::uint8_t> bytes);

// Fitted into 128 × 128 (small pictures are enlarged), as 8-bit RGBA PNG with
// fast compression and adaptive filtering. None when the PNG comes to more
// than 73,728 bytes; "file-search:thumbnail" when the encoder fails.
base::Result<std::optional<std::vector<std::uint8_t>>> encode_thumbnail(const image_codec::DecodedImage& image);

// The encoded preview, or none when it is larger than the answer may carry.
std::optional<std::vector<std::uint8_t>> keep_thumbnail_png(std::vector<std::uint8_t> png);

}  // namespace native_runtime::file_search
