/*
 * Builds inputs for the tests, on disk or as byte vectors, and keeps no state between calls. Pages
 * go to disk through libtiff, and the other pieces are bytes that nest: an EXIF block is wrapped
 * in an APP1 segment, and that or a JFIF segment is spliced into a freshly encoded JPEG. Any such
 * vector can then be written out as a file. The multi-byte fields laid down by hand here are
 * big-endian, as JPEG and PNG require, and the EXIF block declares the same order.
 */
#pragma once
// Inputs of the image-to-PDF tests, made on the spot: TIFF files page by page
// through libtiff (classic or BigTIFF), PNG with pHYs, JPEG with the JFIF and
// EXIF segments the test wants, EXIF blocks entry by entry.
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_codec/encode.h"
#include "image_codec/image.h"
#include "support/png_builder.h"

namespace image_pdf_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One page of a TIFF. An empty optional means the tag is not set at all, which lets a test tell a
// missing tag from one holding a default value.
struct TiffPage {
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::optional<std::uint16_t> unit;
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<std::uint16_t> orientation;
  std::uint8_t fill = 0;  // every sample
};

inline void write_tiff(const fs::path& path, const std::vector<TiffPage>& pages, bool big = false) {
  // "w8" makes libtiff write a BigTIFF with 64-bit offsets, "w" a classic file.
  TIFF* tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
  if (!tif) throw std::runtime_error("cannot write " + path.string());
  for (const TiffPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page is one strip, so the scanlines below fill it from top to bottom.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    // RGB accounts for three samples, so a fourth must be declared. It is marked as straight
    // alpha, not premultiplied.
    if (page.photometric == PHOTOMETRIC_RGB && page.samples == 4) {
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint16_t> map;
    if (page.photometric == PHOTOMETRIC_PALETTE) {
      // Each channel needs 2^bits entries, 256 for 8 bits. The tag comes after BITSPERSAMPLE
      // because libtiff takes the length from there. One zeroed map serves all three channels, so
      // every index is black.
      map.assign(std::size_t{1} << page.bits, 0);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (page.unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *page.unit);
    if (page.x_resolution) TIFFSetField(tif, TIFFTAG_XRESOLUTION, *page.x_resolution);
    if (page.y_resolution) TIFFSetField(tif, TIFFTAG_YRESOLUTION, *page.y_resolution);
    if (page.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, *page.orientation);
    // Bits are rounded up to whole bytes: the default page needs (4 * 3 * 8 + 7) / 8 = 12, and 10
    // one-bit grey pixels need 2.
    const std::size_t row = (std::size_t{page.width} * page.samples * page.bits + 7) / 8;
    // The fill is a byte pattern, not a sample value: at 16 bits, 0x80 gives samples of 0x8080.
    std::vector<std::uint8_t> line(row, page.fill);
    for (std::uint32_t y = 0; y < page.height; ++y) TIFFWriteScanline(tif, line.data(), y, 0);
    // Ends this page's directory and starts an empty one, so tags of one page do not carry over to
    // the next.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// Replaces what the file held before; an empty vector leaves an empty file.
inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  // An empty vector's data() may be null, which fwrite must not get.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Only the low 16 bits are kept: 0x12345 is written as 23 45.
inline void put16be(Bytes& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void put32be(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// One directory entry. The count is written as given, whatever the value holds, so a test can also
// state an odd one.
struct ExifEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // inline value, or for a rational the numerator
  std::uint32_t denominator = 1;
};

// A big-endian TIFF block with one directory; rationals stored after it.
inline Bytes exif_block(const std::vector<ExifEntry>& entries) {
  Bytes out = {'M', 'M', 0, 42};
  put32be(out, 8);
  put16be(out, static_cast<std::uint32_t>(entries.size()));
  // Offset of the first byte after the directory: header, entry count, 12 bytes per entry, and the
  // closing link. Two entries give 8 + 2 + 24 + 4 = 38.
  std::uint32_t extra = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  Bytes values;
  for (const ExifEntry& e : entries) {
    put16be(out, e.tag);
    put16be(out, e.type);
    put32be(out, e.count);
    if (e.type == 5) {
      // A rational takes 8 bytes and the entry has room for 4, so the entry holds an offset. It is
      // taken before the value is appended: with two entries, both rational, the offsets are 38
      // and 46.
      put32be(out, extra + static_cast<std::uint32_t>(values.size()));
      put32be(values, e.value);
      put32be(values, e.denominator);
    } else if (e.type == 3) {
      // A short sits in the first two bytes of the four-byte field, so the padding follows it.
      put16be(out, e.value);
      put16be(out, 0);
    } else {
      put32be(out, e.value);
    }
  }
  // A zero link says that no further directory follows.
  put32be(out, 0);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

// A small real JPEG with its own APP0 replaced by the given segments.
inline Bytes jpeg_with_segments(const std::vector<Bytes>& segments, std::uint32_t width = 16,
                                std::uint32_t height = 8) {
  auto image = image_codec::make_image(width, height, image_codec::ColorType::Rgb, 8);
  auto encoded = image_codec::encode_image(image, image_codec::ImageFormat::Jpeg);
  if (!encoded) throw std::runtime_error(encoded.error());
  // Skips the start marker alone, unless APP0 comes next. A segment's length counts its own two
  // bytes but not the marker, so a length of 16 puts the rest at 4 + 16 = 20.
  std::size_t rest = 2;
  if ((*encoded)[2] == 0xFF && (*encoded)[3] == 0xE0) rest = 4 + (((*encoded)[4] << 8) | (*encoded)[5]);
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), encoded->begin() + static_cast<std::ptrdiff_t>(rest), encoded->end());
  return out;
}

// The length 16 is fixed: 2 for itself, 5 for the name with its zero, 2 version, 1 units, 4
// densities, 2 for an empty thumbnail.
inline Bytes jfif_segment(std::uint8_t units, std::uint16_t x, std::uint16_t y) {
  Bytes s = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, units};
  put16be(s, x);
  put16be(s, y);
  s.insert(s.end(), {0, 0});
  return s;
}

inline Bytes exif_segment(const Bytes& block) {
  Bytes s = {0xFF, 0xE1};
  // The 8 is the length field plus the six-byte "Exif" header. The sum must fit 16 bits, so a
  // block may have at most 65527 bytes.
  put16be(s, static_cast<std::uint32_t>(block.size() + 8));
  s.insert(s.end(), {'E', 'x', 'i', 'f', 0, 0});
  s.insert(s.end(), block.begin(), block.end());
  return s;
}

// Only the nine data bytes of the chunk, without length, type or checksum.
inline Bytes phys_chunk(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  Bytes d;
  put32be(d, x);
  put32be(d, y);
  d.push_back(unit);
  return d;
}

// A width x height RGBA PNG of one colour, with extra chunks before IDAT.
inline Bytes rgba_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> rgba,
                      test_support::PngChunkList chunks = {}) {
  // Colour type 6 is RGBA, so the caller passes four samples, which are repeated for each pixel.
  test_support::PngPicture p;
  p.width = width;
  p.height = height;
  p.colour_type = 6;
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i)
    p.samples.insert(p.samples.end(), rgba.begin(), rgba.end());
  p.after_palette = std::move(chunks);
  p.zlib_level = 1;
  return test_support::build_png(p);
}

}  // namespace image_pdf_test
