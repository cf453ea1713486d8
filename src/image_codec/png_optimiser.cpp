/*
 * Rewrites a PNG as a smaller file with the same samples. parse checks the container and splits it
 * into header fields, palette, joined image data and kept chunks; the image data is then inflated,
 * unfiltered and handed to layout_candidates. Trials filter and compress one candidate with one
 * strategy each, first quickly over the candidates, then slowly for the best few, and assemble
 * writes the winner. The palette and kept chunks are views into the input bytes, which must stay
 * alive until assemble is done.
 */
#include "image_codec/png_optimiser.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "image_codec/png_raster.h"
#include "image_codec/png_reduction.h"

namespace image_codec {

namespace {

using png_detail::LayoutCandidate;
using png_detail::PngLayout;
using png_detail::RasterImage;

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// Image data goes out in IDAT chunks of at most this size.
constexpr std::size_t kImageDataChunk = std::size_t(1) << 30;

std::unexpected<std::string> failed(std::string_view why) {
  return base::fail("PNG optimisation failed: " + std::string(why));
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The CRC covers the type and the data but not the length, so its start is taken after the length
// is written. The data must not point into out, because the inserts can move that buffer.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  append_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Where a kept chunk stood: relative to PLTE and the image data.
enum class Slot { BeforePalette, AfterPalette, AfterImageData };

struct KeptChunk {
  std::string type;
  std::span<const std::uint8_t> data;
  Slot slot;
};

struct ParsedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngLayout layout;
  bool interlaced = false;
  std::span<const std::uint8_t> palette;
  bool has_palette = false;
  std::vector<std::uint8_t> image_data;  // the IDAT chunks joined
  std::vector<KeptChunk> kept;
};

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool valid_layout(PngLayout layout) {
  const unsigned d = layout.depth;
  switch (layout.colour_type) {
    case 0: return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case 3: return d == 1 || d == 2 || d == 4 || d == 8;
    case 2:
    case 4:
    case 6: return d == 8 || d == 16;
    default: return false;
  }
}

base::Result<ParsedPng> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
    return failed("not a PNG file");
  }
  ParsedPng png;
  std::size_t at = sizeof kSignature;
  bool header = false, ended = false, data_started = false, data_ended = false;
  while (!ended) {
    // The position never passes the end of the input, so this subtraction cannot wrap. Twelve
    // bytes are the least a chunk takes: length, type and CRC around no data.
    if (bytes.size() - at < 12) return failed("the file ends inside a chunk");
    const std::uint32_t length = read_be32(bytes.data() + at);
    if (length > kMaxChunkLength) return failed("a chunk length is out of range");
    // Subtracting on the left avoids an addition that could overflow. With 20 bytes left, for
    // example, a chunk may hold at most 8 bytes of data.
    if (bytes.size() - at - 12 < length) return failed("the file ends inside a chunk");
    const std::uint8_t* type_bytes = bytes.data() + at + 4;
    const std::string type(reinterpret_cast<const char*>(type_bytes), 4);
    if (!std::all_of(type_bytes, type_bytes + 4, is_letter)) return failed("a chunk type is invalid");
    const std::span<const std::uint8_t> data(type_bytes + 4, length);
    // The type was checked to be four letters first, so it can be put into the error message as
    // text.
    if (libdeflate_crc32(0, type_bytes, 4 + std::size_t(length)) != read_be32(type_bytes + 4 + length)) {
      return failed("CRC error in chunk " + type);
    }
    at += 12 + std::size_t(length);

    if (!header && type != "IHDR") return failed("IHDR is not the first chunk");
    // The first other chunk after image data closes the run for good, and a later IDAT then fails
    // below.
    if (data_started && type != "IDAT") data_ended = true;
    if (type == "IHDR") {
      if (header) return failed("more than one IHDR");
      if (length != 13) return failed("IHDR has the wrong length");
      header = true;
      png.width = read_be32(data.data());
      png.height = read_be32(data.data() + 4);
      // IHDR stores the depth at byte 8 and the colour type at byte 9, while PngLayout takes the
      // colour type first.
      png.layout = PngLayout{data[9], data[8]};
      // Compression and filter method must be 0, the single value PNG defines for each, and the
      // interlace byte is 0 for plain or 1 for Adam7.
      if (png.width == 0 || png.height == 0 || png.width > kMaxChunkLength || png.height > kMaxChunkLength ||
          !valid_layout(png.layout) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
        return failed("IHDR is invalid");
      }
      png.interlaced = data[12] == 1;
    } else if (type == "PLTE") {
      const std::size_t entries = length / 3;
      if (png.has_palette || data_started) return failed("PLTE is misplaced");
      // Grey pictures may not carry a PLTE, and an indexed one may not have more entries than its
      // depth can address: at depth 2 the limit is 4. In an RGB or RGBA picture the palette is
      // only a suggestion, so up to 256 entries pass.
      if (length % 3 != 0 || entries == 0 || entries > 256 || png.layout.colour_type == 0 ||
          png.layout.colour_type == 4 ||
          (png.layout.colour_type == 3 && entries > (std::size_t(1) << png.layout.depth))) {
        return failed("PLTE is invalid");
      }
      png.palette = data;
      png.has_palette = true;
    } else if (type == "IDAT") {
      if (data_ended) return failed("the IDAT chunks are not consecutive");
      data_started = true;
      png.image_data.insert(png.image_data.end(), data.begin(), data.end());
    } else if (type == "IEND") {
      // Reading stops here, so bytes after IEND are not looked at and do not reach an assembled
      // file.
      ended = true;
    } else if (!(type[0] & 0x20)) {
      // Bit 0x20 tells lower case from upper case. An upper-case first letter marks a chunk a
      // reader must understand, so the picture cannot be rewritten without knowing it.
      return failed("unknown critical chunk " + type);
    } else {
      // The slot is recorded relative to chunks already seen. In a file without PLTE, everything
      // before the image data counts as BeforePalette, so a palette added later follows those
      // chunks.
      const Slot slot = data_started ? Slot::AfterImageData : png.has_palette ? Slot::AfterPalette : Slot::BeforePalette;
      png.kept.push_back(KeptChunk{type, data, slot});
    }
  }
  if (png.layout.colour_type == 3 && !png.has_palette) return failed("PLTE is missing");
  if (!data_started) return failed("IDAT is missing");
  return png;
}

// The ancillary chunks whose meaning is known; of these only tRNS, bKGD,
// sBIT, hIST and iCCP depend on the layout.
constexpr std::string_view kKnownAncillary[] = {"cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP", "mDCv", "cLLi",
                                                "bKGD", "hIST", "tRNS", "eXIf", "pHYs", "sPLT", "tIME", "iTXt",
                                                "tEXt", "zTXt", "oFFs", "pCAL", "sCAL", "sTER", "gIFg", "gIFx",
                                                "dSIG"};

// Turns the kept chunks into restrictions on layout_candidates. Kept chunks are copied byte for
// byte, so one that refers to sample values or to the colour type stays true only if that part of
// the layout stays as it was.
png_detail::ReductionLimits limits_of(const ParsedPng& png) {
  png_detail::ReductionLimits limits;
  const bool palette_picture = png.layout.colour_type == 3;
  limits.palette_entries = palette_picture ? png.palette.size() / 3 : 0;
  // A PLTE beside RGB or RGBA is copied as it stands, which rules out both a new palette and a
  // grey layout.
  limits.suggested_palette = png.has_palette && !palette_picture;
  for (const auto& chunk : png.kept) {
    const std::string& t = chunk.type;
    // An unknown chunk that is not safe to copy may describe the image data's layout.
    const bool known = std::find(std::begin(kKnownAncillary), std::end(kKnownAncillary), t) != std::end(kKnownAncillary);
    // A lower-case fourth letter marks a chunk as safe to copy after the image data has changed.
    if (!known && !(t[3] & 0x20)) {
      limits.colour_type_fixed = true;
      limits.depth_fixed = true;
    } else if (t == "iCCP") {
      // An ICC profile is made for either grey or RGB data, so it would no longer match after a
      // change between the two.
      limits.colour_family_fixed = true;
    } else if (palette_picture) {
      // tRNS, bKGD, hIST and sBIT of a palette picture speak of entries, not of the index depth.
    } else if (t == "tRNS" || t == "bKGD") {
      // Outside palette pictures these chunks hold sample values at the current depth and in the
      // current channels, so both are pinned.
      limits.colour_type_fixed = true;
      limits.depth_fixed = true;
    } else if (t == "sBIT") {
      limits.colour_type_fixed = true;
      // The largest entry sets the lowest depth allowed: sBIT values 5, 6, 5 give 6, so 16-bit
      // samples may still become 8-bit but not 4-bit.
      for (std::uint8_t bits : chunk.data) limits.significant_bits = std::max(limits.significant_bits, bits);
    } else if (t == "hIST") {
      limits.colour_type_fixed = true;
    }
  }
  return limits;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

struct Trial {
  std::size_t candidate = 0;
  PngFilterStrategy strategy = PngFilterStrategy::None;
  std::size_t file_size = 0;
};

// Counts just the chunks a candidate adds, each with 12 bytes of framing. A palette of 4 entries
// without transparency costs 12 + 12 = 24 bytes.
std::size_t chunk_overhead(const LayoutCandidate& candidate) {
  std::size_t bytes = 0;
  if (!candidate.palette.empty()) bytes += 12 + candidate.palette.size();
  if (!candidate.transparency.empty()) bytes += 12 + candidate.transparency.size();
  return bytes;
}

// Writes the chunks in the order PNG demands: the palette before tRNS, and both before the image
// data. Kept chunks return to their slots and keep their order within a slot. The layout comes
// from the candidate, while size and interlacing come from the source.
std::vector<std::uint8_t> assemble(const ParsedPng& png, const LayoutCandidate& candidate,
                                   std::span<const std::uint8_t> image_data) {
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  std::uint8_t header[13];
  const auto put32 = [](std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  };
  put32(header, png.width);
  put32(header + 4, png.height);
  header[8] = candidate.image.layout.depth;
  header[9] = candidate.image.layout.colour_type;
  header[10] = 0;
  header[11] = 0;
  header[12] = png.interlaced ? 1 : 0;
  append_chunk(out, "IHDR", header);
  const auto kept_in = [&](Slot slot) {
    for (const auto& chunk : png.kept)
      if (chunk.slot == slot) append_chunk(out, chunk.type, chunk.data);
  };
  kept_in(Slot::BeforePalette);
  if (!candidate.palette.empty()) {
    append_chunk(out, "PLTE", candidate.palette);
    // This cannot duplicate a kept tRNS, because a tRNS in a picture without a palette fixes the
    // colour type and so prevents a palette candidate.
    if (!candidate.transparency.empty()) append_chunk(out, "tRNS", candidate.transparency);
  } else if (png.has_palette) {
    append_chunk(out, "PLTE", png.palette);
  }
  kept_in(Slot::AfterPalette);
  for (std::size_t at = 0; at < image_data.size(); at += kImageDataChunk) {
    append_chunk(out, "IDAT", image_data.subspan(at, std::min(kImageDataChunk, image_data.size() - at)));
  }
  kept_in(Slot::AfterImageData);
  append_chunk(out, "IEND", {});
  return out;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> optimise_png(std::span<const std::uint8_t> bytes,
                                                     const PngOptimiseOptions& options) {
  const auto now = [&options]() -> std::uint64_t {
    if (options.now_ms) return options.now_ms();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  const std::uint64_t started = now();
  // With a limit of 0 the first check is already true, so no trial runs and a valid input comes
  // back unchanged.
  const auto out_of_time = [&] { return now() - started >= options.time_limit_ms; };

  auto parsed = parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  ParsedPng& png = *parsed;

  RasterImage image;
  image.width = png.width;
  image.height = png.height;
  image.interlaced = png.interlaced;
  image.layout = png.layout;
  auto geometry = png_detail::raster_geometry(png.width, png.height, png.layout, png.interlaced, options.max_image_data);
  if (!geometry) {
    return failed("the image data would exceed " + std::to_string(options.max_image_data) + " bytes");
  }
  image.geometry = std::move(*geometry);
  // The geometry has already been held to max_image_data, so the dimensions in the header cannot
  // make this allocation exceed that limit.
  image.data.resize(image.geometry.total_bytes);
  {
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) return failed("out of memory");
    // With a null pointer for the actual size, libdeflate succeeds only if the output is filled
    // exactly. Too little data is therefore reported as short output instead of leaving part of
    // the picture zero.
    const auto result = libdeflate_zlib_decompress(inflater.get(), png.image_data.data(), png.image_data.size(),
                                                   image.data.data(), image.data.size(), nullptr);
    if (result == LIBDEFLATE_SHORT_OUTPUT) return failed("the image data is too short");
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return failed("the image data is longer than the picture");
    if (result != LIBDEFLATE_SUCCESS) return failed("the image data is corrupt");
  }
  // Swapping with an empty vector gives the memory back before the trials; clear would keep the
  // capacity.
  std::vector<std::uint8_t>().swap(png.image_data);
  // This has to come before layout_candidates, which reads the rows as plain samples.
  if (!png_detail::unfilter_rows(image.data, image.geometry)) return failed("a row has an unknown filter type");

  const auto limits = limits_of(png);
  // The picture is moved away here, and later steps reach pixels and geometry through the
  // candidates.
  std::vector<LayoutCandidate> candidates = png_detail::layout_candidates(std::move(image), limits);

  const PngOptimiserPreset& preset = options.preset;
  std::size_t largest = 0;
  for (const auto& c : candidates) largest = std::max(largest, c.image.data.size());
  // Scratch buffers of every trial, left uninitialised: each trial writes what it reads.
  std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[largest]);
  std::size_t compressed_room = 0;
  std::unique_ptr<std::uint8_t[]> compressed;
  std::vector<std::uint8_t> best_data;
  // Starting from the input's own size means a trial must be strictly smaller to count, so a tie
  // keeps the input.
  std::size_t best_size = bytes.size();
  std::size_t best_candidate = 0;
  bool improved = false;

  // Filters and compresses one candidate, works out the size of the finished file and remembers
  // the data if it beats the best so far. Screening and finishing both go through here, so a
  // screening result stays the winner when the slower level does not improve on it.
  const auto run_trial = [&](libdeflate_compressor* compressor, std::size_t index, PngFilterStrategy strategy) {
    const auto& candidate = candidates[index];
    const std::size_t size = candidate.image.data.size();
    png_detail::filter_rows(candidate.image.data, std::span(filtered.get(), size), candidate.image.geometry, strategy);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
    // The buffer only grows and is shared by both compressors. Room for the full bound means
    // compression cannot run out of space.
    if (bound > compressed_room) {
      compressed.reset(new std::uint8_t[bound]);
      compressed_room = bound;
    }
    const std::size_t written = libdeflate_zlib_compress(compressor, filtered.get(), size, compressed.get(), bound);
    // The whole file: signature, IHDR, IEND, the IDAT headers and the kept chunks.
    const std::size_t idat_chunks = std::max<std::size_t>(1, (written + kImageDataChunk - 1) / kImageDataChunk);
    // This sum must equal what assemble writes, or the result could be larger than the input. IHDR
    // takes 12 + 13 = 25 bytes, so 1000 compressed bytes with no other chunks make 8 + 25 + 12 +
    // 12 + 1000 = 1057.
    std::size_t total = 8 + 25 + 12 + idat_chunks * 12 + written + chunk_overhead(candidate);
    for (const auto& chunk : png.kept) total += 12 + chunk.data.size();
    // The source's palette is written again only when the candidate brings none, the same choice
    // assemble makes.
    if (candidate.palette.empty() && png.has_palette) total += 12 + png.palette.size();
    if (written != 0 && total < best_size) {
      best_size = total;
      best_candidate = index;
      // The data is copied because the next trial overwrites the scratch buffer.
      best_data.assign(compressed.get(), compressed.get() + written);
      improved = true;
    }
    // The largest possible size sorts a failed trial behind the successful ones.
    return written == 0 ? SIZE_MAX : total;
  };

  Compressor screening(libdeflate_alloc_compressor(preset.screening_level));
  Compressor finishing(libdeflate_alloc_compressor(preset.finishing_level));
  if (!screening || !finishing) return failed("out of memory");

  std::vector<Trial> screened;
  bool stopped = false;
  for (std::size_t index = 0; index < candidates.size() && !stopped; ++index) {
    for (PngFilterStrategy strategy : preset.strategies) {
      if (out_of_time()) {
        // Running out of time here also skips the finishing pass, and the best screening result is
        // used as it is.
        stopped = true;
        break;
      }
      screened.push_back(Trial{index, strategy, run_trial(screening.get(), index, strategy)});
    }
  }
  // The stable sort keeps equal sizes in screening order, so the earlier layout, and within it the
  // earlier strategy, is finished first.
  std::stable_sort(screened.begin(), screened.end(),
                   [](const Trial& a, const Trial& b) { return a.file_size < b.file_size; });
  for (std::size_t i = 0; i < screened.size() && i < preset.finalists && !stopped; ++i) {
    if (out_of_time()) break;
    run_trial(finishing.get(), screened[i].candidate, screened[i].strategy);
  }

  if (!improved) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  return assemble(png, candidates[best_candidate], best_data);
}

}  // namespace image_codec
