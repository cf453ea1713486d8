/*
 * Walks the chunk or segment structure of PNG, JPEG and WebP bytes and uses those walks to locate
 * the EXIF block. Each walker first confirms the signature, then moves an offset from one header
 * to the next and collects views until an end marker, a bad length or the step limit stops it.
 * Damage therefore shortens the list instead of raising an error. The results are views into the
 * caller's bytes, which must outlive them.
 */
#include "image_codec/containers.h"

#include <cstring>

namespace image_codec {

namespace {

std::uint32_t big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t little32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::string_view four_bytes(const std::uint8_t* p) { return {reinterpret_cast<const char*>(p), 4}; }

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The explicit length keeps the two trailing NULs, which a plain C string conversion would drop.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

}  // namespace

std::vector<PngChunk> png_chunks_before_image_data(std::span<const std::uint8_t> bytes) {
  std::vector<PngChunk> chunks;
  if (detect_image_format(bytes) != ImageFormat::Png) return chunks;
  // Offsets are 64-bit so that adding a 32-bit length from the file cannot wrap and slip past the
  // bounds checks.
  std::uint64_t at = 8;
  for (std::size_t step = 0; step < kMaxContainerSteps; ++step) {
    if (at + 8 > bytes.size()) break;
    const std::uint64_t length = big32(bytes.data() + at);
    const std::string_view type = four_bytes(bytes.data() + at + 4);
    // Tested before the length, so a cut-off IDAT ends the walk just like a complete one.
    if (type == "IDAT") break;
    if (at + 12 + length > bytes.size()) break;
    chunks.push_back({type, bytes.subspan(at + 8, length)});
    // 4 length, 4 type and 4 CRC bytes surround the data: a 13-byte IHDR at offset 8 puts the next
    // chunk at 33. The CRC is skipped, not verified.
    at += 12 + length;
  }
  return chunks;
}

std::vector<JpegSegment> jpeg_segments_before_scan(std::span<const std::uint8_t> bytes) {
  std::vector<JpegSegment> segments;
  if (detect_image_format(bytes) != ImageFormat::Jpeg) return segments;
  std::uint64_t at = 2;
  for (std::size_t step = 0; step < kMaxContainerSteps; ++step) {
    if (at >= bytes.size() || bytes[at] != 0xFF) break;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) break;
    const std::uint8_t marker = bytes[at++];
    if (marker == 0xDA || marker == 0xD9) break;
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
      segments.push_back({marker, {}});
      // No length field follows these markers, so `at` already stands on the next one.
      continue;
    }
    if (at + 2 > bytes.size()) break;
    const std::uint64_t length = std::uint64_t{bytes[at]} << 8 | bytes[at + 1];
    // The length counts its own two bytes. A smaller value would make the subspan size below wrap
    // around.
    if (length < 2) break;
    const std::uint64_t end = at + length;
    const std::uint64_t data_end = end < bytes.size() ? end : bytes.size();
    segments.push_back({marker, bytes.subspan(at + 2, data_end - (at + 2))});
    // A cut segment is still handed out, but there is nothing after it to walk to.
    if (end > bytes.size()) break;
    at = end;
  }
  return segments;
}

std::vector<RiffChunk> webp_chunks(std::span<const std::uint8_t> bytes) {
  std::vector<RiffChunk> chunks;
  if (detect_image_format(bytes) != ImageFormat::Webp) return chunks;
  std::uint64_t at = 12;
  for (std::size_t step = 0; step < kMaxContainerSteps; ++step) {
    if (at + 8 > bytes.size()) break;
    const std::string_view fourcc = four_bytes(bytes.data() + at);
    const std::uint64_t size = little32(bytes.data() + at + 4);
    if (at + 8 + size > bytes.size()) break;
    chunks.push_back({fourcc, bytes.subspan(at + 8, size)});
    // An odd size is followed by one pad byte: size 5 advances 8 + 5 + 1 = 14. If the file ends
    // without that pad, the next bounds check ends the loop.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> bytes,
                                                             ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      for (const JpegSegment& segment : jpeg_segments_before_scan(bytes)) {
        // APP1 can also hold other data, such as XMP, so a segment without the prefix is passed
        // over and the search goes on.
        if (segment.marker == 0xE1 && has_prefix(segment.data, kExifHeader)) return segment.data.subspan(6);
      }
      return std::nullopt;
    case ImageFormat::Png:
      for (const PngChunk& chunk : png_chunks_before_image_data(bytes)) {
        if (chunk.type == "eXIf") return chunk.data;
      }
      return std::nullopt;
    case ImageFormat::Webp:
      for (const RiffChunk& chunk : webp_chunks(bytes)) {
        if (chunk.fourcc != "EXIF") continue;
        return has_prefix(chunk.data, kExifHeader) ? chunk.data.subspan(6) : chunk.data;
      }
      return std::nullopt;
    case ImageFormat::Tiff:
      // The TIFF directory offsets count from the start of the file, so the whole file serves as
      // the block.
      return bytes;
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace image_codec
