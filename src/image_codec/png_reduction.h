#pragma once
// Inside this library only. The lossless layout reductions of the PNG
// optimiser: which smaller layouts hold exactly the same samples, and the
// image data repacked into them.
#include <cstdint>
#include <span>
#include <vector>

#include "image_codec/png_raster.h"

namespace image_codec::png_detail {

// What the kept chunks allow: a chunk whose content depends on the colour
// type or the bit depth (tRNS, bKGD, sBIT, hIST, a suggested palette, an
// unknown chunk that is not safe to copy) pins what it depends on.
struct ReductionLimits {
  bool colour_type_fixed = false;
  bool depth_fixed = false;
  // iCCP: a grey profile stays grey, a colour profile colour.
  bool colour_family_fixed = false;
  // A truecolour picture's suggested palette (PLTE) allows no palette or grey.
  bool suggested_palette = false;
  // The largest sBIT value: no depth below it.
  std::uint8_t significant_bits = 0;
  // PLTE entries of a palette picture.
  std::size_t palette_entries = 0;
};

struct RasterImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
  PngLayout layout;
  RasterGeometry geometry;
  std::vector<std::uint8_t> data;  // unfiltered rows, each after its filter byte slot
};

struct LayoutCandidate {
  RasterImage image;
  // PLTE and tRNS written for a palette made here; empty otherwise (the
  // picture's own chunks, if any, stay).
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> transparency;
};

// The smallest layouts that keep every sample, most reduced first; the
// picture as it is when nothing is allowed or gained. Takes the data over.
std::vector<LayoutCandidate> layout_candidates(RasterImage image, const ReductionLimits& limits);

}  // namespace image_codec::png_detail
