#include <cstdlib>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/jpeg_errors.h"

namespace image_codec {

namespace {

struct WriteState {
  jpeg_detail::ErrorManager errors;
  jpeg_compress_struct cinfo{};
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;

  ~WriteState() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

bool write_all(WriteState& state, const DecodedImage& rgb, int quality) {
  state.cinfo.err = jpeg_detail::install(state.errors);
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_compress(&state.cinfo);
  state.created = true;
  jpeg_mem_dest(&state.cinfo, &state.buffer, &state.size);
  state.cinfo.image_width = rgb.width;
  state.cinfo.image_height = rgb.height;
  state.cinfo.input_components = 3;
  state.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&state.cinfo);
  jpeg_set_quality(&state.cinfo, quality, TRUE);
  state.cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&state.cinfo, TRUE);
  while (state.cinfo.next_scanline < state.cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.pixels.data() + state.cinfo.next_scanline * rgb.row_bytes());
    jpeg_write_scanlines(&state.cinfo, &row, 1);
  }
  jpeg_finish_compress(&state.cinfo);
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality) {
  if (quality < 1 || quality > 100) return base::fail("JPEG encoding failed: quality must be 1 to 100");
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION ||
      image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("JPEG encoding failed: invalid picture");
  }
  const bool ready = image.color_type == ColorType::Rgb && image.depth == 8;
  DecodedImage converted;
  if (!ready) converted = to_rgb8(image);
  WriteState state;
  if (!write_all(state, ready ? image : converted, quality)) {
    return base::fail("JPEG encoding failed: " + state.errors.message);
  }
  return std::vector<std::uint8_t>(state.buffer, state.buffer + state.size);
}

}  // namespace image_codec
