/*
 * Writes a picture as a non-interlaced PNG into a vector through libpng, keeping its colour type
 * and depth. encode_png checks the picture and creates the structs in a WriteState, whose
 * destructor frees them on every return. write_all then does the libpng calls under one setjmp, in
 * the order libpng needs: settings, header, rows, end.
 */
#include <zlib.h>

#include <bit>
#include <utility>

#include "image_codec/png.h"
#include "image_codec/png_memory.h"

namespace image_codec {

namespace {

constexpr int kFastLevel = 1;

struct WriteState {
  std::vector<std::uint8_t> out;
  png_detail::ErrorSink sink;
  png_structp png = nullptr;
  png_infop info = nullptr;

  ~WriteState() { png_destroy_write_struct(&png, &info); }
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out.insert(state->out.end(), data, data + length);
}
// A vector has nothing to flush, but given a null function libpng would fall back on its own stdio
// flush.
void flush_nothing(png_structp) {}

int png_color_type(ColorType type) {
  switch (type) {
    case ColorType::Grey: return PNG_COLOR_TYPE_GRAY;
    case ColorType::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case ColorType::Rgb: return PNG_COLOR_TYPE_RGB;
    case ColorType::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB_ALPHA;
}

bool write_all(WriteState& state, const DecodedImage& image, PngCompression compression) {
  // Every libpng error below returns here; the output and message survive because state belongs to
  // the caller.
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_write_fn(state.png, &state, write_bytes, flush_nothing);
  png_set_IHDR(state.png, state.info, image.width, image.height, image.depth, png_color_type(image.color_type),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_compression_level(state.png, compression == PngCompression::Fast ? kFastLevel : Z_DEFAULT_COMPRESSION);
  png_set_filter(state.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(state.png, state.info);
  // Rows hold 16-bit samples in the machine's order, while PNG wants the high byte first.
  if (image.depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng takes a non-const row but copies it before any transformation.
    png_write_row(state.png, const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes()));
  }
  png_write_end(state.png, nullptr);
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_png(const DecodedImage& image, PngCompression compression) {
  // The exact pixel count matters because write_all reads height rows without checking again.
  if (image.width == 0 || image.height == 0 || image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX ||
      (image.depth != 8 && image.depth != 16) || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("PNG encoding failed: invalid picture");
  }
  WriteState state;
  state.png = png_detail::create_write(state.sink);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  // Must be checked before write_all, whose setjmp already needs a valid png.
  if (state.png == nullptr || state.info == nullptr) return base::fail("PNG encoding failed: cannot create the encoder");
  if (!write_all(state, image, compression)) return base::fail("PNG encoding failed: " + state.sink.message);
  return std::move(state.out);
}

}  // namespace image_codec
