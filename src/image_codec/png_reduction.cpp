/*
 * Looks for layouts that hold exactly the same samples in fewer bits. gather scans the picture
 * once, layout_candidates weighs its findings against the limits, and repack writes the pixels
 * into a new buffer of the chosen layout. A palette picture yields one candidate; others yield a
 * direct layout and sometimes a palette version before it. Rows must already be unfiltered,
 * because samples are read as they stand and the filter bytes are skipped.
 */
#include "image_codec/png_reduction.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

namespace image_codec::png_detail {

namespace {

constexpr std::size_t kMaxPaletteEntries = 256;

unsigned sample_at(const std::uint8_t* row, std::size_t index, unsigned depth) {
  switch (depth) {
    case 16: return (unsigned(row[2 * index]) << 8) | row[2 * index + 1];
    case 8: return row[index];
    default: {
      const std::size_t bit = index * depth;
      // The leftmost pixel sits in the highest bits. At depth 2, index 5 starts at bit 10, which
      // is bit 2 of byte 1, so the shift is 8 - 2 - 2 = 4.
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
  }
}

// Rows are zeroed before packing, so low depths only OR their bits in.
void put_sample(std::uint8_t* row, std::size_t index, unsigned depth, unsigned value) {
  switch (depth) {
    case 16:
      row[2 * index] = static_cast<std::uint8_t>(value >> 8);
      row[2 * index + 1] = static_cast<std::uint8_t>(value);
      return;
    case 8: row[index] = static_cast<std::uint8_t>(value); return;
    default: {
      const std::size_t bit = index * depth;
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
      // The value must fit in the depth, or it would spill into the neighbouring pixel's bits.
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (value << shift));
    }
  }
}

// A pixel as red, green, blue and alpha at the picture's own depth.
struct Pixel {
  unsigned r, g, b, a;
};

// Grey is spread over all three colours and a missing alpha reads as opaque, so callers can
// compare pixels without regard to layout. Palette pictures must not come here, as the default
// case reads four samples per pixel.
Pixel pixel_at(const std::uint8_t* row, std::uint32_t x, PngLayout layout) {
  const unsigned depth = layout.depth;
  const unsigned opaque = (1u << depth) - 1;
  switch (layout.colour_type) {
    case 0: {
      const unsigned v = sample_at(row, x, depth);
      return {v, v, v, opaque};
    }
    case 2: return {sample_at(row, 3 * std::size_t(x), depth), sample_at(row, 3 * std::size_t(x) + 1, depth),
                    sample_at(row, 3 * std::size_t(x) + 2, depth), opaque};
    case 4: {
      const unsigned v = sample_at(row, 2 * std::size_t(x), depth);
      return {v, v, v, sample_at(row, 2 * std::size_t(x) + 1, depth)};
    }
    default:
      return {sample_at(row, 4 * std::size_t(x), depth), sample_at(row, 4 * std::size_t(x) + 1, depth),
              sample_at(row, 4 * std::size_t(x) + 2, depth), sample_at(row, 4 * std::size_t(x) + 3, depth)};
  }
}

// From depth `from` to depth `to`: the exact factor between the two scales.
unsigned depth_factor(unsigned from, unsigned to) { return ((1u << from) - 1) / ((1u << to) - 1); }

// Packs a pixel into 8-bit RGBA with alpha lowest. At depth 16 only the high bytes are kept, so
// keys identify colours exactly only while fits8 holds.
std::uint32_t colour_key(const Pixel& p, unsigned depth) {
  const unsigned shift = depth == 16 ? 8 : 0;
  return (std::uint32_t(p.r >> shift) << 24) | (std::uint32_t(p.g >> shift) << 16) |
         (std::uint32_t(p.b >> shift) << 8) | std::uint32_t(p.a >> shift);
}

// Visits pixels pass by pass, with x counted within the pass. That is enough for statistics, which
// do not depend on where a pixel lies in the picture.
template <class F>
void for_each_pixel(const RasterImage& image, F&& visit) {
  for (const auto& pass : image.geometry.passes) {
    for (std::uint32_t r = 0; r < pass.height; ++r) {
      const std::uint8_t* row = image.data.data() + pass.offset + r * pass.stride() + 1;
      for (std::uint32_t x = 0; x < pass.width; ++x) visit(row, x);
    }
  }
}

// For a palette picture only max_index is filled in; the other fields keep their defaults and must
// not be used.
struct Stats {
  bool opaque = true;
  bool grey = true;
  bool fits8 = true;  // every 16-bit sample has equal bytes
  std::vector<bool> grey_seen;
  // Colours as 8-bit RGBA with their counts; cleared once there are more than 256.
  std::unordered_map<std::uint32_t, std::uint64_t> colours;
  bool many_colours = false;
  unsigned max_index = 0;
};

Stats gather(const RasterImage& image) {
  Stats stats;
  const PngLayout layout = image.layout;
  if (layout.colour_type == 3) {
    for_each_pixel(image, [&](const std::uint8_t* row, std::uint32_t x) {
      stats.max_index = std::max(stats.max_index, sample_at(row, x, layout.depth));
    });
    return stats;
  }
  const unsigned depth = layout.depth;
  const unsigned opaque = (1u << depth) - 1;
  stats.grey_seen.assign(std::size_t(1) << depth, false);
  // Below 8 bits the colours are not collected, and this flag then simply rules out a palette.
  stats.many_colours = depth < 8;
  std::uint32_t last_key = 0;
  bool have_last = false;
  for_each_pixel(image, [&](const std::uint8_t* row, std::uint32_t x) {
    const Pixel p = pixel_at(row, x, layout);
    stats.opaque = stats.opaque && p.a == opaque;
    stats.grey = stats.grey && p.r == p.g && p.g == p.b;
    if (depth == 16 && stats.fits8) {
      // A 16-bit sample is exact in 8 bits when it is a multiple of 257, which means equal bytes:
      // 0xABAB qualifies, 0xABAC does not.
      const auto even = [](unsigned v) { return (v >> 8) == (v & 0xFF); };
      stats.fits8 = even(p.r) && even(p.g) && even(p.b) && even(p.a);
    }
    // Only red is recorded, so the table describes the picture only when it is grey.
    stats.grey_seen[p.r] = true;
    if (stats.many_colours || !stats.fits8) return;
    const std::uint32_t key = colour_key(p, depth);
    // A repeat of the last colour is already in the map, so the palette limit need not be checked
    // again.
    if (have_last && key == last_key) {
      ++stats.colours[key];
      return;
    }
    last_key = key;
    have_last = true;
    ++stats.colours[key];
    if (stats.colours.size() > kMaxPaletteEntries) {
      stats.many_colours = true;
      stats.colours.clear();
    }
  });
  // Colours counted before the first unsuitable 16-bit sample cover only part of the picture, so
  // they are dropped.
  if (!stats.fits8) stats.colours.clear();
  return stats;
}

// The smallest depth below `depth` at which every seen grey value is exact.
unsigned smallest_grey_depth(const std::vector<bool>& seen, unsigned depth) {
  for (unsigned candidate : {1u, 2u, 4u, 8u}) {
    if (candidate >= depth) break;
    const unsigned factor = depth_factor(depth, candidate);
    bool exact = true;
    // The table is indexed by values at the given depth. For 0, 85 and 255 at depth 8, depth 1
    // fails because 85 is not a multiple of 255, but depth 2 has factor 85 and fits.
    for (std::size_t v = 0; v < seen.size() && exact; ++v) exact = !seen[v] || v % factor == 0;
    if (exact) return candidate;
  }
  return depth;
}

unsigned palette_depth(std::size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// Tests what the kept chunks permit, not whether the samples would survive at that depth; callers
// check that separately.
bool depth_allowed(const ReductionLimits& limits, unsigned depth) {
  return !limits.depth_fixed && depth >= limits.significant_bits;
}

RasterImage empty_like(const RasterImage& image, PngLayout layout) {
  RasterImage out;
  out.width = image.width;
  out.height = image.height;
  out.interlaced = image.interlaced;
  out.layout = layout;
  // No limit is needed, because callers ask only for layouts with fewer bits per pixel than the
  // existing picture or, for a palette index, fewer than its reduced form.
  out.geometry = *raster_geometry(image.width, image.height, layout, image.interlaced,
                                  std::numeric_limits<std::uint64_t>::max());
  // Zeroes give put_sample clean bits to OR into, and also leave the filter bytes and the padding
  // at row ends zero.
  out.data.assign(out.geometry.total_bytes, 0);
  return out;
}

// The picture in another layout; `write(target_row, source_row, x)` writes one pixel.
template <class F>
RasterImage repack(const RasterImage& image, PngLayout layout, F&& write) {
  RasterImage out = empty_like(image, layout);
  // Whether a pass is empty depends on size and interlacing, not on the layout, so equal positions
  // in both lists mean the same pass.
  for (std::size_t p = 0; p < image.geometry.passes.size(); ++p) {
    const auto& from = image.geometry.passes[p];
    const auto& to = out.geometry.passes[p];
    for (std::uint32_t r = 0; r < from.height; ++r) {
      const std::uint8_t* source = image.data.data() + from.offset + r * from.stride() + 1;
      std::uint8_t* target = out.data.data() + to.offset + r * to.stride() + 1;
      for (std::uint32_t x = 0; x < from.width; ++x) write(target, source, x);
    }
  }
  return out;
}

RasterImage repack_indices(const RasterImage& image, unsigned depth) {
  return repack(image, PngLayout{3, static_cast<std::uint8_t>(depth)},
                [&](std::uint8_t* target, const std::uint8_t* source, std::uint32_t x) {
                  put_sample(target, x, depth, sample_at(source, x, image.layout.depth));
                });
}

std::vector<LayoutCandidate> palette_picture_candidates(RasterImage image, const Stats& stats,
                                                        const ReductionLimits& limits) {
  std::vector<LayoutCandidate> out;
  // For palette pictures limits_of leaves significant_bits at 0, so this only asks whether the
  // depth is fixed.
  if (depth_allowed(limits, 1)) {
    for (unsigned depth : {1u, 2u, 4u}) {
      if (depth >= image.layout.depth) break;
      const std::size_t room = std::size_t(1) << depth;
      // The palette itself is kept, so all its entries must fit as well as the highest index used.
      // Five entries need depth 4 even if the pixels use only the first two.
      if (limits.palette_entries <= room && stats.max_index < room) {
        out.push_back(LayoutCandidate{repack_indices(image, depth), {}, {}});
        // The first depth that fits is the smallest, and the original is not offered beside it.
        return out;
      }
    }
  }
  out.push_back(LayoutCandidate{std::move(image), {}, {}});
  return out;
}

LayoutCandidate palette_candidate(const RasterImage& image, const Stats& stats) {
  // Entries with alpha below 255 first, so tRNS stays short; the most used first.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> entries(stats.colours.begin(), stats.colours.end());
  // The colour value settles equal counts, so the palette does not depend on the iteration order
  // of the hash map.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    const bool x_clear = (x.first & 0xFF) != 0xFF;
    const bool y_clear = (y.first & 0xFF) != 0xFF;
    if (x_clear != y_clear) return x_clear;
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  const unsigned depth = palette_depth(entries.size());
  std::unordered_map<std::uint32_t, unsigned> index_of;
  LayoutCandidate candidate;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t key = entries[i].first;
    index_of.emplace(key, static_cast<unsigned>(i));
    candidate.palette.push_back(static_cast<std::uint8_t>(key >> 24));
    candidate.palette.push_back(static_cast<std::uint8_t>(key >> 16));
    candidate.palette.push_back(static_cast<std::uint8_t>(key >> 8));
    // Entries that are not opaque come first, so these bytes line up with the palette from index
    // 0, and PNG treats entries beyond the end of tRNS as opaque. With 2 such entries out of 200,
    // tRNS is 2 bytes long.
    if ((key & 0xFF) != 0xFF) candidate.transparency.push_back(static_cast<std::uint8_t>(key));
  }
  const unsigned source_depth = image.layout.depth;
  candidate.image = repack(image, PngLayout{3, static_cast<std::uint8_t>(depth)},
                           [&](std::uint8_t* target, const std::uint8_t* source, std::uint32_t x) {
                             const Pixel p = pixel_at(source, x, image.layout);
                             // The lookup finds every pixel, since gather made its keys from the
                             // same picture with the same function.
                             put_sample(target, x, depth, index_of.find(colour_key(p, source_depth))->second);
                           });
  return candidate;
}

}  // namespace

// Narrows depth, alpha and colour one after the other, each only where both the samples and the
// limits allow it, and then builds the candidates.
std::vector<LayoutCandidate> layout_candidates(RasterImage image, const ReductionLimits& limits) {
  const Stats stats = gather(image);
  if (image.layout.colour_type == 3) return palette_picture_candidates(std::move(image), stats, limits);

  const PngLayout original = image.layout;
  const bool type_free = !limits.colour_type_fixed;
  bool colour = original.colour_type == 2 || original.colour_type == 6;
  bool alpha = original.colour_type == 4 || original.colour_type == 6;
  unsigned depth = original.depth;

  if (depth == 16 && stats.fits8 && depth_allowed(limits, 8)) depth = 8;
  if (alpha && stats.opaque && type_free) alpha = false;
  if (colour && stats.grey && type_free && !limits.colour_family_fixed && !limits.suggested_palette) colour = false;
  if (!colour && !alpha) {
    // Depths below 8 exist for grey only without alpha, so this follows the decision on alpha. The
    // original depth is passed because grey_seen uses that scale, which lets 16-bit black and
    // white go straight to 1 bit.
    const unsigned grey_depth = smallest_grey_depth(stats.grey_seen, original.depth);
    if (grey_depth < depth && depth_allowed(limits, grey_depth)) depth = grey_depth;
  }
  const std::uint8_t type = colour ? (alpha ? 6 : 2) : (alpha ? 4 : 0);
  const PngLayout reduced{type, static_cast<std::uint8_t>(depth)};

  std::vector<LayoutCandidate> out;
  // Palette entries are RGB, so a grey picture with an ICC profile may not become indexed, while
  // an RGB or RGBA one may.
  const bool palette_free = type_free && !limits.suggested_palette &&
                            !(limits.colour_family_fixed && original.colour_type != 2 && original.colour_type != 6);
  if (palette_free && !stats.many_colours && !stats.colours.empty()) {
    const unsigned palette_bits = palette_depth(stats.colours.size());
    // The index must be narrower than a direct pixel: 200 colours need 8 bits, which beats 24-bit
    // RGB but not 8-bit grey. The bytes of the palette itself are counted later, in the trial.
    if (palette_bits < bits_per_pixel(reduced)) out.push_back(palette_candidate(image, stats));
  }
  if (reduced == original) {
    // The picture is moved only now, because the palette candidate above still had to read it.
    out.push_back(LayoutCandidate{std::move(image), {}, {}});
    return out;
  }
  const unsigned from = original.depth;
  // Dividing by this factor is exact thanks to the earlier checks: 0xABAB / 257 = 0xAB. When only
  // the colour type changes, the factor is 1.
  const unsigned factor = depth_factor(from, depth);
  RasterImage packed = repack(image, reduced, [&](std::uint8_t* row, const std::uint8_t* source, std::uint32_t x) {
    const Pixel p = pixel_at(source, x, original);
    const unsigned channels = png_channels(type);
    // The sample index counts channels, not bytes, and put_sample turns it into a position for the
    // depth.
    const std::size_t base = std::size_t(x) * channels;
    switch (type) {
      case 0: put_sample(row, base, depth, p.r / factor); break;
      case 2:
        put_sample(row, base, depth, p.r / factor);
        put_sample(row, base + 1, depth, p.g / factor);
        put_sample(row, base + 2, depth, p.b / factor);
        break;
      case 4:
        put_sample(row, base, depth, p.r / factor);
        put_sample(row, base + 1, depth, p.a / factor);
        break;
      default:
        put_sample(row, base, depth, p.r / factor);
        put_sample(row, base + 1, depth, p.g / factor);
        put_sample(row, base + 2, depth, p.b / factor);
        put_sample(row, base + 3, depth, p.a / factor);
    }
  });
  out.push_back(LayoutCandidate{std::move(packed), {}, {}});
  return out;
}

}  // namespace image_codec::png_detail
