/*
 * Encodes one picture as a single-frame GIF in memory. The picture is converted to 8-bit RGBA,
 * visible_pixels() separates the visible pixels from the fully transparent ones, and
 * build_palette() turns them into a colour table and one index per pixel. encode_gif() then passes
 * table, control block and rows to giflib in the order the format lays down, and write_bytes()
 * collects the output. The vector is a complete file only after giflib has been closed, as closing
 * writes the trailer.
 */
#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "image_codec/gif.h"

namespace image_codec {

namespace {

constexpr std::uint32_t kMaxGifSide = 65535;
constexpr std::size_t kMaxColours = 256;

// The write callback given to giflib, which compares the returned count with the one it asked for,
// so the full length means success.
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

// A GIF pixel is either a colour or fully transparent: partly transparent
// pixels are laid over white, as the formats without alpha do.
struct Pixels {
  std::vector<GifByteType> red, green, blue;  // the visible pixels, in order
  std::vector<bool> visible;                  // one per pixel
};

// Packs the visible pixels without gaps, so the channel vectors can be shorter than `visible` and
// position i in one is not position i in the other. Blending leaves an opaque channel unchanged;
// black at alpha 128 over white becomes (0 + 255 × 127 + 127) / 255 = 127.
Pixels visible_pixels(const DecodedImage& rgba) {
  const std::size_t count = static_cast<std::size_t>(rgba.width) * rgba.height;
  Pixels out;
  out.visible.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = rgba.pixels.data() + 4 * i;
    if (p[3] == 0) continue;
    out.visible[i] = true;
    out.red.push_back(blend_over(p[0], p[3], 255));
    out.green.push_back(blend_over(p[1], p[3], 255));
    out.blue.push_back(blend_over(p[2], p[3], 255));
  }
  return out;
}

// The picture's own colours when they fit the table, in order of first use;
// none when there are more.
std::optional<std::vector<GifByteType>> exact_indices(const Pixels& pixels, std::size_t room,
                                                      std::vector<GifColorType>& colours) {
  std::unordered_map<std::uint32_t, GifByteType> index_of;
  std::vector<GifByteType> indices(pixels.red.size());
  // No 24-bit colour can equal this value, so the first pixel always goes through the map. After
  // that, a run of equal pixels needs only one lookup.
  std::uint32_t last = 0xFFFFFFFF;
  GifByteType last_index = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint32_t rgb = std::uint32_t{pixels.red[i]} << 16 | std::uint32_t{pixels.green[i]} << 8 | pixels.blue[i];
    if (rgb != last) {
      auto [it, added] = index_of.try_emplace(rgb, static_cast<GifByteType>(colours.size()));
      if (added) {
        // With room for 256, the colours get indices 0 to 255 and the 257th ends the search.
        // `colours` is left full in that case, and the caller overwrites it.
        if (colours.size() == room) return std::nullopt;
        colours.push_back(GifColorType{pixels.red[i], pixels.green[i], pixels.blue[i]});
      }
      last = rgb;
      last_index = it->second;
    }
    indices[i] = last_index;
  }
  return indices;
}

// Transparent pixels take no colour from the table; they all share the index
// after its colours. Only a picture of more colours than fit is quantized.
base::Result<Palette> build_palette(const DecodedImage& rgba) {
  Pixels pixels = visible_pixels(rgba);
  // The channel vectors hold only visible pixels, so a shorter count means that some pixel was
  // transparent.
  const bool any_transparent = pixels.red.size() < pixels.visible.size();
  const std::size_t room = any_transparent ? kMaxColours - 1 : kMaxColours;
  Palette palette;
  auto chosen = exact_indices(pixels, room, palette.colours);
  if (!chosen) {
    // The quantizer writes into this table and is told through `size` how many entries it may use,
    // 255 when one is kept for transparency. It stores the number actually used back in `size`,
    // and the table is cut to that.
    palette.colours.assign(kMaxColours, GifColorType{0, 0, 0});
    int size = static_cast<int>(room);
    chosen.emplace(pixels.red.size());
    // The packed pixels no longer form the picture's rectangle, so they are passed as one row.
    if (GifQuantizeBuffer(static_cast<unsigned>(pixels.red.size()), 1, &size, pixels.red.data(), pixels.green.data(),
                          pixels.blue.data(), chosen->data(), palette.colours.data()) == GIF_ERROR) {
      return base::fail("GIF encoding failed: cannot reduce the colours");
    }
    palette.colours.resize(size);
  }
  // The index is at most 255 because `room` left a place for it. Three colours use 0 to 2 and
  // transparent pixels get 3; a wholly transparent picture gets index 0 and no other colour.
  if (any_transparent) {
    palette.transparent = static_cast<int>(palette.colours.size());
    palette.colours.push_back(GifColorType{0, 0, 0});
  }
  palette.indices.resize(pixels.visible.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < pixels.visible.size(); ++i) {
    // `next` advances only on visible pixels, which puts the packed indices back in their places.
    palette.indices[i] = pixels.visible[i] ? (*chosen)[next++] : static_cast<GifByteType>(palette.transparent);
  }
  return palette;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_gif(const DecodedImage& image) {
  // The later steps index the pixels by width and height without checking again, so the buffer
  // must match them exactly.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("GIF encoding failed: invalid picture");
  }
  // GIF stores each side in 16 bits.
  if (image.width > kMaxGifSide || image.height > kMaxGifSide) {
    return base::fail("GIF encoding failed: a side is longer than 65535 pixels");
  }
  const DecodedImage rgba = to_rgba8(image);
  auto palette = build_palette(rgba);
  if (!palette) return base::fail(palette.error());
  // A colour table holds a power of two of entries.
  const int table_size = static_cast<int>(std::bit_ceil(std::max<std::size_t>(palette->colours.size(), 2)));
  // Five colours are padded with black to eight, and a single one to two. No pixel refers to the
  // padding.
  palette->colours.resize(table_size, GifColorType{0, 0, 0});
  std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(table_size, palette->colours.data()));
  if (!map) return base::fail("GIF encoding failed: cannot make the colour table");

  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_bytes, &error);
  if (gif == nullptr) return gif_failure(error);
  // The graphics control extension belongs to GIF89a, and the version has to be set before the
  // screen descriptor is written.
  EGifSetGifVersion(gif, palette->transparent != NO_TRANSPARENT_COLOR);
  bool written = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0,
                                   map.get()) == GIF_OK;
  // The control block must come before the image descriptor, since it applies to the next image.
  if (written && palette->transparent != NO_TRANSPARENT_COLOR) {
    const GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, palette->transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    written = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  // The null colour map makes the image use the screen's table.
  written = written && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height),
                                        false, nullptr) == GIF_OK;
  for (std::uint32_t y = 0; written && y < image.height; ++y) {
    written = EGifPutLine(gif, palette->indices.data() + static_cast<std::size_t>(y) * image.width,
                          static_cast<int>(image.width)) == GIF_OK;
  }
  // Closing frees `gif`, so its error code is read first. The close runs even after a failed
  // write, and the earlier error is then the one reported; the close's own error counts only when
  // everything before it succeeded.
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
