#pragma once
// PNG files built byte by byte for tests: any colour type and depth, Adam7
// or not, chunks of the test's choice in the three places they may stand,
// and the image data deflated at a chosen zlib level (0: stored, so the file
// is as large as it gets). Also a chunk list of a file. Needs zlib.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using PngBytes = std::vector<std::uint8_t>;
using PngChunkList = std::vector<std::pair<std::string, PngBytes>>;

struct PngPicture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t colour_type = 2;  // 0, 2, 3, 4, 6
  std::uint8_t depth = 8;
  bool interlaced = false;
  // Row by row, every sample of every pixel at the picture's depth (palette
  // indices for colour type 3).
  std::vector<std::uint16_t> samples;
  PngBytes palette;              // PLTE, written when not empty
  PngChunkList before_palette;   // after IHDR
  PngChunkList after_palette;    // before IDAT
  PngChunkList after_data;       // before IEND
  int zlib_level = 6;
};

inline unsigned png_picture_channels(std::uint8_t colour_type) {
  return colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
}

inline void png_append32(PngBytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void png_append_chunk(PngBytes& out, std::string_view type, const PngBytes& data) {
  png_append32(out, static_cast<std::uint32_t>(data.size()));
  PngBytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  png_append32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Rows of one (sub)image, each with filter byte 0 and packed samples.
inline void png_append_rows(PngBytes& raw, const PngPicture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx,
                            std::uint32_t dy) {
  const unsigned channels = png_picture_channels(p.colour_type);
  for (std::uint32_t y = y0; y < p.height; y += dy) {
    if (x0 >= p.width) break;
    raw.push_back(0);
    unsigned bit = 0;
    std::uint8_t acc = 0;
    for (std::uint32_t x = x0; x < p.width; x += dx) {
      for (unsigned c = 0; c < channels; ++c) {
        const std::uint16_t v = p.samples[(std::size_t(y) * p.width + x) * channels + c];
        if (p.depth == 16) {
          raw.push_back(static_cast<std::uint8_t>(v >> 8));
          raw.push_back(static_cast<std::uint8_t>(v));
        } else if (p.depth == 8) {
          raw.push_back(static_cast<std::uint8_t>(v));
        } else {
          acc = static_cast<std::uint8_t>(acc | (v << (8 - p.depth - bit)));
          bit += p.depth;
          if (bit == 8) {
            raw.push_back(acc);
            acc = 0;
            bit = 0;
          }
        }
      }
    }
    if (bit != 0) raw.push_back(acc);
  }
}

inline PngBytes build_png(const PngPicture& p) {
  PngBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PngBytes header;
  png_append32(header, p.width);
  png_append32(header, p.height);
  header.insert(header.end(), {p.depth, p.colour_type, 0, 0, static_cast<std::uint8_t>(p.interlaced ? 1 : 0)});
  png_append_chunk(out, "IHDR", header);
  for (const auto& [type, data] : p.before_palette) png_append_chunk(out, type, data);
  if (!p.palette.empty()) png_append_chunk(out, "PLTE", p.palette);
  for (const auto& [type, data] : p.after_palette) png_append_chunk(out, type, data);

  PngBytes raw;
  if (p.interlaced) {
    static constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : kPasses) png_append_rows(raw, p, pass[0], pass[1], pass[2], pass[3]);
  } else {
    png_append_rows(raw, p, 0, 0, 1, 1);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  PngBytes deflated(size);
  compress2(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()), p.zlib_level);
  deflated.resize(size);
  png_append_chunk(out, "IDAT", deflated);
  for (const auto& [type, data] : p.after_data) png_append_chunk(out, type, data);
  png_append_chunk(out, "IEND", {});
  return out;
}

// Every chunk after the signature, in file order; stops at one that does not fit.
inline PngChunkList png_chunk_list(const PngBytes& file) {
  PngChunkList chunks;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = (std::uint32_t(file[at]) << 24) | (std::uint32_t(file[at + 1]) << 16) |
                                 (std::uint32_t(file[at + 2]) << 8) | file[at + 3];
    if (file.size() - at - 12 < length) break;
    chunks.emplace_back(std::string(file.begin() + at + 4, file.begin() + at + 8),
                        PngBytes(file.begin() + at + 8, file.begin() + at + 8 + length));
    at += 12 + std::size_t(length);
  }
  return chunks;
}

inline PngBytes png_text_bytes(std::string_view text) { return PngBytes(text.begin(), text.end()); }

}  // namespace test_support
