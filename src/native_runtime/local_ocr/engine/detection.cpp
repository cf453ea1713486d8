/*
 * Turns an image into text boxes by running the detector on one tile after another and merging the
 * finds into one growing list. Each tile is copied out, resized, normalised and inferred; its
 * boxes are then shifted to image coordinates and dropped, joined to an earlier piece or appended.
 * Tiles must be handled in order, because a piece joins only a box last changed by the tile just
 * before. Entries keep their index, which lets the settled callback report boxes before the end.
 */
#include "native_runtime/local_ocr/engine/detection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "image_codec/resize_triangle.h"
#include "native_runtime/local_ocr/engine/box_extraction.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "native_runtime/local_ocr/engine/min_area_rect.h"

namespace native_runtime::local_ocr::engine {

namespace {

constexpr std::string_view kLogTarget = "native_runtime::local_ocr::engine";

constexpr std::uint32_t kMaxDetectorSide = 1536;
constexpr double kDetectorLongSide = 1280;
constexpr std::uint32_t kSmallTileSide = 800;

// Blue first, as the detector was trained.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

base::Result<std::vector<OcrBox>> fail_with(std::string_view code) { return base::fail(std::string(code)); }

using Bounds = OcrBounds;

// Divides by the smaller area rather than the union, so a small box inside a large one counts as a
// duplicate: 10 by 10 within 100 by 20 gives 1.0. The floor of 1 avoids dividing by zero.
bool duplicates(const Bounds& added, const Bounds& kept) {
  const float w = std::min(added.max_x, kept.max_x) - std::max(added.min_x, kept.min_x);
  const float h = std::min(added.max_y, kept.max_y) - std::max(added.min_y, kept.min_y);
  const float intersection = (w > 0 && h > 0) ? w * h : 0.0f;
  return intersection / std::max(std::min(added.area(), kept.area()), 1.0f) > kDuplicateOverlap;
}

// Relies on tightly packed rows of three bytes per pixel and on a tile that lies wholly inside the
// image.
image_codec::DecodedImage copy_tile(const image_codec::DecodedImage& image, const OcrTile& tile) {
  image_codec::DecodedImage out;
  out.width = tile.width;
  out.height = tile.height;
  out.color_type = image_codec::ColorType::Rgb;
  out.depth = 8;
  out.pixels.resize(std::size_t{tile.width} * tile.height * 3);
  for (std::uint32_t y = 0; y < tile.height; ++y) {
    const std::uint8_t* from = &image.pixels[((std::size_t{tile.y} + y) * image.width + tile.x) * 3];
    std::memcpy(&out.pixels[std::size_t{y} * tile.width * 3], from, std::size_t{tile.width} * 3);
  }
  return out;
}

// The tile's boxes in tile coordinates.
base::Result<std::vector<OcrBox>> detect_tile(const OcrEngine& engine, const image_codec::DecodedImage& tile,
                                              std::size_t index, const ModelInputHook& seen) {
  const DetectorSize size = detector_input_size(tile.width, tile.height);
  const image_codec::DecodedImage scaled = image_codec::resize_triangle(tile, size.width, size.height);

  const std::size_t plane = std::size_t{size.width} * size.height;
  std::vector<float> input(plane * 3);
  // Interleaved RGB becomes three consecutive planes, blue first: for c = 0 the byte read is
  // rgb[2] and the value lands in the first `plane` floats.
  for (std::size_t i = 0; i < plane; ++i) {
    const std::uint8_t* rgb = &scaled.pixels[i * 3];
    for (int c = 0; c < 3; ++c) {
      const float v = rgb[2 - c] / 255.0f;
      input[c * plane + i] = (v - kMean[c]) / kStd[c];
    }
  }

  auto inputs = engine.det.input_count();
  if (!inputs || *inputs == 0) return fail_with(kModelShape);
  auto input_name = engine.det.input_name(0);
  if (!input_name) return fail_with(kModelShape);
  auto output_name = engine.det.output_name(0);
  if (!output_name) return fail_with(kModelOutput);
  const std::int64_t dims[] = {1, 3, size.height, size.width};
  if (seen) seen(OcrModel::Detection, index, dims, input);
  auto tensor = engine.runtime->float_tensor(input, dims);
  if (!tensor) {
    base::log::warn(kLogTarget, "the detector input was refused: " + tensor.error());
    return fail_with(kModelInput);
  }
  auto output = engine.det.run(*input_name, *tensor, *output_name);
  if (!output) {
    base::log::warn(kLogTarget, "the detector failed: " + output.error());
    return fail_with(kInference);
  }
  auto values = output->float_data();
  if (!values) return fail_with(kModelOutput);
  auto shape = output->shape();
  if (!shape) return fail_with(kModelOutput);
  const auto& d = shape->dimensions;
  // Checked while still 64-bit, so a negative or huge dimension cannot turn into a plausible size
  // in the casts below.
  if (d.size() != 4 || d[0] != 1 || d[1] != 1 || d[2] < 1 || d[3] < 1 || d[2] > kMaxMapSide || d[3] > kMaxMapSide) {
    return fail_with(kModelShape);
  }
  // Passing the size of the tile, not of the resized input, brings the boxes back in tile pixels
  // whatever size the map has.
  return extract_text_boxes(*values, static_cast<std::uint32_t>(d[3]), static_cast<std::uint32_t>(d[2]), tile.width,
                            tile.height);
}

struct Accepted {
  OcrBox box;
  std::size_t tile = 0;  // the last tile that added to it
  bool touches_next_seam = false;  // across wide images: reaches the seam to the next tile
};

// The two pieces of one line cut by a seam: side by side or overlapping, and
// sharing at least half of the lower one's height.
bool continues(const Bounds& piece, const Bounds& kept) {
  // Edges that merely touch still pass. For heights 10 to 30 and 20 to 60, 10 rows are shared and
  // the lower piece is 20 high, so 10 >= 10 holds; pieces apart vertically give a negative share
  // and fail.
  if (piece.min_x > kept.max_x || kept.min_x > piece.max_x) return false;
  const float shared = std::min(piece.max_y, kept.max_y) - std::max(piece.min_y, kept.min_y);
  const float lower = std::min(piece.max_y - piece.min_y, kept.max_y - kept.min_y);
  return shared >= 0.5f * lower;
}

OcrBox join(const OcrBox& a, const OcrBox& b) {
  std::array<OcrPoint, 8> points;
  std::copy(a.points.begin(), a.points.end(), points.begin());
  std::copy(b.points.begin(), b.points.end(), points.begin() + 4);
  OcrBox joined;
  joined.points = order_corners(min_area_rect(std::span<const OcrPoint>(points)));
  joined.score = std::max(a.score, b.score);
  return joined;
}

}  // namespace

Tiling ocr_tiling(std::uint32_t width, std::uint32_t height) {
  // Compared in 64 bits so that tripling the width cannot wrap. An image 1000 wide and 3000 high
  // stays whole; at 3001 it is cut.
  if (height > 2400 && std::uint64_t{height} > 3ull * width) return Tiling::Down;
  if (width > 3200 && std::uint64_t{width} > 4ull * height) return Tiling::Across;
  return Tiling::None;
}

std::vector<OcrTile> ocr_tiles(std::uint32_t width, std::uint32_t height) {
  const Tiling tiling = ocr_tiling(width, height);
  if (tiling == Tiling::None) return {OcrTile{0, 0, width, height}};
  const std::uint32_t extent = tiling == Tiling::Down ? height : width;
  std::vector<OcrTile> tiles;
  // An extent of 5000 gives offsets 0, 1820 and 3640 with lengths 2000, 2000 and 1360. The loop
  // goes on only while more than 2000 remain, so the subtraction cannot wrap and the last tile is
  // longer than the 180-pixel overlap.
  for (std::uint32_t offset = 0;; offset += kTileStep) {
    const std::uint32_t length = std::min(extent - offset, kTileLength);
    tiles.push_back(tiling == Tiling::Down ? OcrTile{0, offset, width, length} : OcrTile{offset, 0, length, height});
    if (offset + kTileLength >= extent) break;
  }
  return tiles;
}

DetectorSize detector_input_size(std::uint32_t tile_width, std::uint32_t tile_height) {
  const std::uint32_t m = std::max(tile_width, tile_height);
  double scale = m < kSmallTileSide ? 2.0 : 1.0;
  // The 1280 limit overrides the doubling: 600 by 300 keeps scale 2 and becomes 1216 by 608, while
  // a long side of 700 gets about 1.83 and becomes 1280.
  scale = std::min(scale, kDetectorLongSide / m);
  auto side = [&](std::uint32_t length) {
    const double steps = std::max(std::round(length * scale / 32.0), 1.0);
    return std::min(static_cast<std::uint32_t>(steps) * 32, kMaxDetectorSide);
  };
  return {side(tile_width), side(tile_height)};
}

base::Result<std::vector<OcrBox>> detect_text_boxes(const OcrEngine& engine, const image_codec::DecodedImage& image,
                                                    const OcrDeadline& deadline, const ModelInputHook& seen,
                                                    const BoxSettled& settled) {
  const Tiling tiling = ocr_tiling(image.width, image.height);
  const std::vector<OcrTile> tiles = ocr_tiles(image.width, image.height);
  std::vector<Accepted> accepted;
  // Runs parallel to `accepted` by index, which works because entries are only appended or changed
  // in place.
  std::vector<bool> told;
  // Boxes last changed by a tile before `tile` are settled: only the tile
  // after a box's own may join a piece to it.
  auto tell_settled = [&](std::size_t tile) {
    if (!settled) return;
    told.resize(accepted.size(), false);
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (!told[i] && accepted[i].tile < tile) {
        told[i] = true;
        settled(i, accepted[i].box);
      }
    }
  };
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (auto in_time = deadline.check(); !in_time) return base::fail(in_time.error());
    const OcrTile& tile = tiles[t];
    auto boxes = detect_tile(engine, copy_tile(image, tile), t, seen);
    if (!boxes) return boxes;

    for (OcrBox box : *boxes) {
      const Bounds local = bounds_of(box.points);
      bool touches_previous_seam = false;
      bool touches_next_seam = false;
      if (tiling == Tiling::Down) {
        // A box near an inner seam may be cut, so it is left to the neighbour: rows 1900 to 1995
        // are dropped in the first tile but lie at 80 to 175 in the second.
        if (tile.y != 0 && local.min_y < kSeamMargin) continue;
        if (tile.y + tile.height < image.height && local.max_y > tile.height - kSeamMargin) continue;
      } else if (tiling == Tiling::Across) {
        touches_previous_seam = tile.x != 0 && local.min_x < kSeamMargin;
        touches_next_seam = tile.x + tile.width < image.width && local.max_x > tile.width - kSeamMargin;
      }
      for (OcrPoint& p : box.points) {
        p.x += static_cast<float>(tile.x);
        p.y += static_cast<float>(tile.y);
      }
      const Bounds placed = bounds_of(box.points);

      // A line that runs over the seam is cut there in one tile or both:
      // its pieces are joined.
      if (tiling == Tiling::Across && t > 0) {
        // Joining comes before the duplicate test, which could otherwise discard an overlapping
        // piece along with the extra length it adds.
        auto piece = std::find_if(accepted.begin(), accepted.end(), [&](const Accepted& a) {
          return a.tile + 1 == t && (a.touches_next_seam || touches_previous_seam) &&
                 continues(placed, bounds_of(a.box.points));
        });
        if (piece != accepted.end()) {
          piece->box = join(piece->box, box);
          // Moving the entry to this tile stops further boxes of the same tile from joining it and
          // lets the next tile extend it, so a line can grow across several tiles.
          piece->tile = t;
          piece->touches_next_seam = touches_next_seam;
          continue;
        }
      }
      // The earlier box wins whatever the scores, and boxes of the same tile are compared too.
      const bool duplicate = std::any_of(accepted.begin(), accepted.end(),
                                         [&](const Accepted& a) { return duplicates(placed, bounds_of(a.box.points)); });
      if (duplicate) continue;
      accepted.push_back({box, t, touches_next_seam});
    }
    if (accepted.size() > kMaxAcceptedBoxes) return fail_with(kTooComplex);
    // Across, boxes of this tile may still grow in the next, so they wait; a joined box can
    // therefore be told after one with a higher index.
    tell_settled(tiling == Tiling::Across ? t : t + 1);
  }
  // No tile follows the last one, so boxes still waiting across a wide image are told here.
  tell_settled(tiles.size());
  std::vector<OcrBox> out;
  out.reserve(accepted.size());
  for (const Accepted& a : accepted) out.push_back(a.box);
  return out;
}

}  // namespace native_runtime::local_ocr::engine
