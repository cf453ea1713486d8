#pragma once
// From the detector's probability map to boxes: binarise at 0.3, follow the
// borders of the regions, take each region's smallest rectangle, keep those
// whose mean probability inside reaches 0.5, widen each by an offset that
// grows with its area over its perimeter, and scale it to the tile.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"

namespace native_runtime::local_ocr::engine {

inline constexpr std::uint32_t kMaxMapSide = 2048;
inline constexpr float kBinaryThreshold = 0.3f;
inline constexpr std::size_t kMinContourPoints = 4;
inline constexpr std::size_t kMaxContours = 10000;
inline constexpr std::size_t kMaxVisitedContours = 1500;
inline constexpr std::size_t kMaxBoxes = 1000;
inline constexpr float kMinBoxScore = 0.5f;
inline constexpr float kMinBoxSide = 2.0f;
inline constexpr float kUnclipRatio = 1.5f;
// The scoring visits at most this many pixels per map pixel.
inline constexpr std::uint64_t kVisitsPerMapPixel = 12;

// `map` is map_width × map_height values, row-major. Errors:
// "ocr:model-shape" (a side outside 1..2048, or the wrong value count),
// "ocr:too-complex" (over 10000 regions, or over the visit budget),
// "ocr:model-output" (a value inside a scored box is not finite).
base::Result<std::vector<OcrBox>> extract_text_boxes(std::span<const float> map, std::uint32_t map_width,
                                                     std::uint32_t map_height, std::uint32_t tile_width,
                                                     std::uint32_t tile_height);

}  // namespace native_runtime::local_ocr::engine
