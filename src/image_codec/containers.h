#pragma once
// Walkers over the chunks and segments of PNG, JPEG and WebP files, for the
// metadata the pixel decoders do not hand out (EXIF, resolution). They read
// untrusted lengths: a chunk is only handed out once it lies inside the bytes,
// and each walk stops after 4096 steps.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image_codec/format.h"

namespace image_codec {

inline constexpr std::size_t kMaxContainerSteps = 4096;

struct PngChunk {
  std::string_view type;  // four bytes, pointing into the file
  std::span<const std::uint8_t> data;
};
// The chunks after the signature up to, not including, the first "IDAT".
// Stops at a chunk that does not fit. Nothing without the PNG signature.
std::vector<PngChunk> png_chunks_before_image_data(std::span<const std::uint8_t> bytes);

struct JpegSegment {
  std::uint8_t marker = 0;              // the byte after FF
  std::span<const std::uint8_t> data;  // after the length field; cut at the end of the file
};
// The segments after FF D8 up to the start of scan (FF DA) or the end (FF D9).
// Markers D0..D8 and 01 stand alone; every other one has a 2-byte length of at
// least 2. Nothing without the FF D8 start.
std::vector<JpegSegment> jpeg_segments_before_scan(std::span<const std::uint8_t> bytes);

struct RiffChunk {
  std::string_view fourcc;
  std::span<const std::uint8_t> data;
};
// The chunks of a "RIFF"...."WEBP" file from offset 12, each padded to an even
// length. Stops at a chunk that does not fit.
std::vector<RiffChunk> webp_chunks(std::span<const std::uint8_t> bytes);

// The TIFF-structured EXIF block of a file: the first JPEG APP1 "Exif\0\0"
// segment, the first PNG "eXIf" chunk, the first WebP "EXIF" chunk (a leading
// "Exif\0\0" removed), or a TIFF file itself.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> bytes, ImageFormat format);

}  // namespace image_codec
