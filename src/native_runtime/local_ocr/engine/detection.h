#pragma once
// Text detection: the prepared image, cut into 2000-pixel tiles along its
// long side when it is very tall or very wide (neighbours overlap by 180
// pixels), each tile scaled for the detector, run through it, and the boxes
// of all tiles put together without duplicates.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"

namespace native_runtime::local_ocr::engine {

inline constexpr std::uint32_t kTileLength = 2000;
inline constexpr std::uint32_t kTileStep = 1820;
inline constexpr float kSeamMargin = 12;
inline constexpr float kDuplicateOverlap = 0.6f;
inline constexpr std::size_t kMaxAcceptedBoxes = 1000;

enum class Tiling { None, Down, Across };

struct OcrTile {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OcrTile&) const = default;
};

// Down for a tall image (H > 2400 and H > 3W), across for a wide one
// (W > 3200 and W > 4H), else none.
Tiling ocr_tiling(std::uint32_t width, std::uint32_t height);
// The tiles in order: offsets 0, 1820, 3640, ... until one reaches the end.
std::vector<OcrTile> ocr_tiles(std::uint32_t width, std::uint32_t height);

struct DetectorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DetectorSize&) const = default;
};

// Twice the size when the long side is under 800, never over 1280 on the
// long side; each side rounded to a multiple of 32 (at least 32, at most 1536).
DetectorSize detector_input_size(std::uint32_t tile_width, std::uint32_t tile_height);

// Told of each box of the result, by its place in it, once no later tile can
// change or drop it: after its own tile, or across a wide image after the
// next one, which may join a piece to it.
using BoxSettled = std::function<void(std::size_t index, const OcrBox& box)>;

// The boxes in prepared-image coordinates, in the order accepted. Errors: the
// deadline's, "ocr:model-shape", "ocr:model-input", "ocr:inference",
// "ocr:model-output", "ocr:too-complex"; boxes settled before an error are
// not part of any result.
//
// Across wide images a box that touches a seam is kept and joined with its
// other part from the neighbouring tile (the two pieces of one line),
// instead of being dropped in both tiles.
base::Result<std::vector<OcrBox>> detect_text_boxes(const OcrEngine& engine, const image_codec::DecodedImage& image,
                                                    const OcrDeadline& deadline, const ModelInputHook& seen = {},
                                                    const BoxSettled& settled = {});

}  // namespace native_runtime::local_ocr::engine
