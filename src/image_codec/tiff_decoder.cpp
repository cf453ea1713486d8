#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "image_codec/tiff.h"

namespace image_codec {

namespace {

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t at = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->at >= file->bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->bytes.size() - file->at);
  std::memcpy(out, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->at;
  if (whence == SEEK_END) base = file->bytes.size();
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
  file->at = base + offset;
  return file->at;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// The first error is the one worth reporting; warnings are dropped.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = text;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_tiff(MemoryFile& file, const DecodeLimits& limits) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  // No single allocation inside libtiff (strips, tiles, tag arrays) may pass the caller's limit.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(std::min<std::uint64_t>(limits.max_bytes, std::numeric_limits<tmsize_t>::max())));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file);
  TiffPtr tiff(TIFFClientOpenExt("memory", "rm", &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                 map_proc, unmap_proc, options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

std::unexpected<std::string> failure(const MemoryFile& file, std::string_view fallback) {
  return base::fail("TIFF decoding failed: " + (file.error.empty() ? std::string(fallback) : file.error));
}

base::Result<ImageHeader> header_of(TIFF* tiff, const MemoryFile& file, const DecodeLimits& limits) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return failure(file, "no image size");
  }
  if (auto dims = check_dimensions(width, height, limits); !dims) return base::fail(dims.error());
  return ImageHeader{width, height};
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// libtiff's raster holds associated alpha; the codecs hand out straight alpha.
void unpremultiply(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(std::min(255u, pixels[i + c] * 255u / a));
  }
}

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
  MemoryFile file{bytes};
  const TiffPtr tiff = open_tiff(file, limits);
  if (!tiff) return failure(file, "not a readable TIFF file");
  return header_of(tiff.get(), file, limits);
}

base::Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  MemoryFile file{bytes};
  const TiffPtr tiff = open_tiff(file, limits);
  if (!tiff) return failure(file, "not a readable TIFF file");
  auto header = header_of(tiff.get(), file, limits);
  if (!header) return base::fail(header.error());
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  const unsigned stored = static_cast<unsigned>(samples) * ((static_cast<unsigned>(bits) + 7) / 8);
  if (auto room = check_allocation(header->width, header->height, std::max(stored, 4u), limits); !room) {
    return base::fail(room.error());
  }

  char message[1024] = "";
  if (!TIFFRGBAImageOK(tiff.get(), message)) return failure(file, message);
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tiff.get(), 0, message)) return failure(file, message);
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&reader);
  // Asking for the file's own orientation keeps the rows as stored.
  reader.req_orientation = reader.orientation;
  DecodedImage image = make_image(header->width, header->height, ColorType::Rgba, 8);
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  if (!TIFFRGBAImageGet(&reader, raster, header->width, header->height)) return failure(file, "unreadable pixels");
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
