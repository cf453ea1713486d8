// A detector's probability map, as any model file may produce it, through
// the box extraction: the first two bytes give the map's width and height
// (1..64), the next two the tile's, the rest the values (a byte each, spread
// over [-0.5, 1.5], with NaN and infinities among them). Every box lies in
// the tile, scores lie in [0.5, 1], at most 1000 boxes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "native_runtime/local_ocr/engine/box_extraction.h"

namespace engine = native_runtime::local_ocr::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t map_width = data[0] % 64 + 1;
  const std::uint32_t map_height = data[1] % 64 + 1;
  const std::uint32_t tile_width = data[2] * 8u + 1;
  const std::uint32_t tile_height = data[3] * 8u + 1;
  std::vector<float> map(std::size_t{map_width} * map_height, 0.0f);
  for (std::size_t i = 0; i < map.size() && i + 4 < size; ++i) {
    const std::uint8_t b = data[i + 4];
    map[i] = b == 255   ? std::numeric_limits<float>::quiet_NaN()
             : b == 254 ? std::numeric_limits<float>::infinity()
                        : -0.5f + b / 127.0f;
  }
  const auto boxes = engine::extract_text_boxes(map, map_width, map_height, tile_width, tile_height);
  if (!boxes) {
    FUZZ_CHECK(boxes.error() == "ocr:too-complex" || boxes.error() == "ocr:model-output");
    return 0;
  }
  FUZZ_CHECK(boxes->size() <= engine::kMaxBoxes);
  for (const auto& box : *boxes) {
    FUZZ_CHECK(box.score >= 0.5f && box.score <= 1.0f);
    for (const auto& p : box.points) {
      FUZZ_CHECK(p.x >= 0 && p.x <= tile_width - 1 && p.y >= 0 && p.y <= tile_height - 1);
    }
  }
  return 0;
}
