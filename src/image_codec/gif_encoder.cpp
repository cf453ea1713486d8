#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>

#include "image_codec/gif.h"

namespace image_codec {

namespace {

constexpr std::uint32_t kMaxGifSide = 65535;
constexpr std::uint8_t kOpaqueFrom = 128;

int write_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

std::unexpected<std::string> gif_failure(int code) {
  const char* text = GifErrorString(code);
  return base::fail(std::string("GIF encoding failed: ") + (text != nullptr ? text : "unknown error"));
}

struct Palette {
  std::vector<GifByteType> indices;  // one per pixel
  std::vector<GifColorType> colours;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Opaque pixels go through the quantizer alone, so transparent ones take no
// colour from it; they all share the index after the quantized colours.
base::Result<Palette> quantize(const DecodedImage& rgba) {
  const std::size_t count = static_cast<std::size_t>(rgba.width) * rgba.height;
  std::vector<GifByteType> red, green, blue;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = rgba.pixels.data() + 4 * i;
    if (p[3] < kOpaqueFrom) continue;
    red.push_back(p[0]);
    green.push_back(p[1]);
    blue.push_back(p[2]);
  }
  const bool any_transparent = red.size() < count;
  Palette palette;
  palette.colours.resize(256);
  int size = any_transparent ? 255 : 256;
  std::vector<GifByteType> quantized(red.size());
  if (red.empty()) {
    size = 0;
  } else if (GifQuantizeBuffer(static_cast<unsigned>(red.size()), 1, &size, red.data(), green.data(), blue.data(),
                               quantized.data(), palette.colours.data()) == GIF_ERROR) {
    return base::fail("GIF encoding failed: cannot reduce the colours");
  }
  palette.colours.resize(size);
  if (any_transparent) {
    palette.transparent = size;
    palette.colours.push_back(GifColorType{0, 0, 0});
  }
  palette.indices.resize(count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool opaque = rgba.pixels[4 * i + 3] >= kOpaqueFrom;
    palette.indices[i] = opaque ? quantized[next++] : static_cast<GifByteType>(palette.transparent);
  }
  return palette;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_gif(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("GIF encoding failed: invalid picture");
  }
  if (image.width > kMaxGifSide || image.height > kMaxGifSide) {
    return base::fail("GIF encoding failed: a side is longer than 65535 pixels");
  }
  const DecodedImage rgba = to_rgba8(image);
  auto palette = quantize(rgba);
  if (!palette) return base::fail(palette.error());
  // A colour table holds a power of two of entries.
  const int table_size = static_cast<int>(std::bit_ceil(std::max<std::size_t>(palette->colours.size(), 2)));
  palette->colours.resize(table_size, GifColorType{0, 0, 0});
  std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(table_size, palette->colours.data()));
  if (!map) return base::fail("GIF encoding failed: cannot make the colour table");

  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_bytes, &error);
  if (gif == nullptr) return gif_failure(error);
  EGifSetGifVersion(gif, palette->transparent != NO_TRANSPARENT_COLOR);
  bool written = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0,
                                   map.get()) == GIF_OK;
  if (written && palette->transparent != NO_TRANSPARENT_COLOR) {
    const GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, palette->transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    written = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  written = written && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height),
                                        false, nullptr) == GIF_OK;
  for (std::uint32_t y = 0; written && y < image.height; ++y) {
    written = EGifPutLine(gif, palette->indices.data() + static_cast<std::size_t>(y) * image.width,
                          static_cast<int>(image.width)) == GIF_OK;
  }
  const int failed_with = gif->Error;
  if (EGifCloseFile(gif, &error) == GIF_ERROR && written) {
    written = false;
  } else if (!written) {
    error = failed_with;
  }
  if (!written) return gif_failure(error);
  return out;
}

}  // namespace image_codec
