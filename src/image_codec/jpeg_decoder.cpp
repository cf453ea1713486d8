#include <algorithm>
#include <climits>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/jpeg_errors.h"

namespace image_codec {

namespace {

struct ReadState {
  jpeg_detail::ErrorManager errors;
  jpeg_decompress_struct cinfo{};
  bool created = false;
  DecodedImage image;
  std::vector<std::uint8_t> row;  // one CMYK row before it becomes RGB

  ~ReadState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Header and output colour space; false on a libjpeg error.
bool read_header(ReadState& state, std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  state.cinfo.err = jpeg_detail::install(state.errors);
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_decompress(&state.cinfo);
  state.created = true;
  state.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limits.max_bytes, LONG_MAX));
  jpeg_mem_src(&state.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&state.cinfo, TRUE);
  switch (state.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: state.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: state.cinfo.out_color_space = JCS_CMYK; break;
    default: state.cinfo.out_color_space = JCS_RGB; break;
  }
  return true;
}

// CMYK to RGB. Adobe's files store the inks inverted (255 = no ink).
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = cmyk + 4 * x;
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? p[c] : 255u - p[c];
      rgb[3 * x + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

bool read_pixels(ReadState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_start_decompress(&state.cinfo);
  const bool cmyk = state.cinfo.out_color_space == JCS_CMYK;
  const int components = cmyk ? 4 : static_cast<int>(state.image.channels());
  if (state.cinfo.output_width != state.image.width || state.cinfo.output_height != state.image.height ||
      state.cinfo.output_components != components) {
    state.errors.message = "unexpected output layout";
    jpeg_abort_decompress(&state.cinfo);
    return false;
  }
  if (cmyk) state.row.resize(static_cast<std::size_t>(state.cinfo.output_width) * 4);
  while (state.cinfo.output_scanline < state.cinfo.output_height) {
    std::uint8_t* target = state.image.pixels.data() + state.cinfo.output_scanline * state.image.row_bytes();
    JSAMPROW row = cmyk ? state.row.data() : target;
    if (jpeg_read_scanlines(&state.cinfo, &row, 1) != 1) break;
    if (cmyk) cmyk_row_to_rgb(state.row.data(), target, state.cinfo.output_width, state.cinfo.saw_Adobe_marker);
  }
  jpeg_abort_decompress(&state.cinfo);
  return true;
}

std::unexpected<std::string> failure(const ReadState& state) {
  return base::fail("JPEG decoding failed: " + state.errors.message);
}

}  // namespace

base::Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  if (!read_header(state, bytes, limits)) return failure(state);
  const ImageHeader header{state.cinfo.image_width, state.cinfo.image_height};
  if (auto dims = check_dimensions(header.width, header.height, limits); !dims) return base::fail(dims.error());
  return header;
}

base::Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  if (!read_header(state, bytes, limits)) return failure(state);
  const std::uint32_t width = state.cinfo.image_width;
  const std::uint32_t height = state.cinfo.image_height;
  const ColorType type = state.cinfo.out_color_space == JCS_GRAYSCALE ? ColorType::Grey : ColorType::Rgb;
  if (auto room = check_allocation(width, height, channel_count(type), limits); !room) return base::fail(room.error());
  state.image = make_image(width, height, type, 8);
  if (!read_pixels(state)) return failure(state);
  return std::move(state.image);
}

}  // namespace image_codec
