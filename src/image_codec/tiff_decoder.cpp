/*
 * Reads the size or the pixels of a TIFF held in memory. Both entry points open a TiffMemoryFile,
 * take its TIFF handle and build failure texts from the first error it recorded. Decoding holds
 * size and memory to the limits before libtiff's RGBA reader starts, then lets the reader write
 * straight into the image's own buffer. The alpha channel is dropped or divided out last,
 * depending on what the reader found.
 */
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "image_codec/tiff.h"
#include "image_codec/tiff_memory.h"

namespace image_codec {

namespace {

std::unexpected<std::string> failure(const TiffMemoryFile& file, std::string_view fallback) {
  const std::string& reason = file.first_error();
  return base::fail("TIFF decoding failed: " + (reason.empty() ? std::string(fallback) : reason));
}

base::Result<ImageHeader> header_of(TIFF* tiff, const TiffMemoryFile& file, const DecodeLimits& limits) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return failure(file, "no image size");
  }
  if (auto dims = check_dimensions(width, height, limits); !dims) return base::fail(dims.error());
  return ImageHeader{width, height};
}

// Releases what the reader holds, not the struct itself, which lives on decode_tiff's stack.
struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// libtiff's raster holds associated alpha; the codecs hand out straight alpha.
void unpremultiply(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    // Alpha 0 would divide by zero, and 255 changes nothing.
    if (a == 0 || a == 255) continue;
    // A stored 64 at alpha 128 becomes 64 * 255 / 128 = 127. A colour above its alpha, such as 200
    // at 100, would give 510 and is capped.
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(std::min(255u, pixels[i + c] * 255u / a));
  }
}

// Packs in place: `out` never passes `i`, so no unread pixel is overwritten. Two pixels shrink
// from 8 bytes to 6.
void drop_alpha(DecodedImage& image) {
  std::size_t out = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    image.pixels[out++] = image.pixels[i];
    image.pixels[out++] = image.pixels[i + 1];
    image.pixels[out++] = image.pixels[i + 2];
  }
  image.pixels.resize(out);
  image.pixels.shrink_to_fit();
  image.color_type = ColorType::Rgb;
}

}  // namespace

base::Result<ImageHeader> read_tiff_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  TiffMemoryFile file(bytes);
  if (!file.open(limits.max_bytes)) return failure(file, "not a readable TIFF file");
  return header_of(file.tiff(), file, limits);
}

base::Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  TiffMemoryFile file(bytes);
  if (!file.open(limits.max_bytes)) return failure(file, "not a readable TIFF file");
  TIFF* tiff = file.tiff();
  auto header = header_of(tiff, file, limits);
  if (!header) return base::fail(header.error());
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  // Each sample is rounded up to whole bytes: four 16-bit samples count 8, three 1-bit samples
  // count 3.
  const unsigned stored = static_cast<unsigned>(samples) * ((static_cast<unsigned>(bits) + 7) / 8);
  if (auto room = check_allocation(header->width, header->height, std::max(stored, 4u), limits); !room) {
    return base::fail(room.error());
  }

  char message[1024] = "";
  if (!TIFFRGBAImageOK(tiff, message)) return failure(file, message);
  TIFFRGBAImage reader{};
  // The 0 lets the reader go on past damaged strips or tiles instead of giving up at the first.
  if (!TIFFRGBAImageBegin(&reader, tiff, 0, message)) return failure(file, message);
  // Declared after `file`, so the reader ends before the TIFF closes.
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&reader);
  // Asking for the file's own orientation keeps the rows as stored.
  reader.req_orientation = reader.orientation;
  DecodedImage image = make_image(header->width, header->height, ColorType::Rgba, 8);
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  if (!TIFFRGBAImageGet(&reader, raster, header->width, header->height)) return failure(file, "unreadable pixels");
  // libtiff packs red into the lowest byte of each 32-bit pixel, which little-endian memory
  // already holds as R, G, B, A.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      std::uint32_t v = 0;
      std::memcpy(&v, image.pixels.data() + i, 4);
      const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(TIFFGetR(v)), static_cast<std::uint8_t>(TIFFGetG(v)),
                                    static_cast<std::uint8_t>(TIFFGetB(v)), static_cast<std::uint8_t>(TIFFGetA(v))};
      std::memcpy(image.pixels.data() + i, rgba, 4);
    }
  }
  if (reader.alpha == 0) {
    drop_alpha(image);
  } else {
    unpremultiply(image.pixels);
  }
  return image;
}

}  // namespace image_codec
