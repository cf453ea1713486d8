#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/jpeg_errors.h"

namespace image_codec {

namespace {

constexpr std::uint32_t kStripRows = 16;
constexpr std::size_t kOutputChunk = 64 * 1024;

// Encoded bytes gathered in one vector, a chunk at a time.
struct VectorDestination {
  jpeg_destination_mgr base{};
  std::vector<std::uint8_t>* out = nullptr;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kOutputChunk);
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->base.next_output_byte = dest->chunk.data();
  dest->base.free_in_buffer = dest->chunk.size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->insert(dest->out->end(), dest->chunk.begin(), dest->chunk.end());
  dest->base.next_output_byte = dest->chunk.data();
  dest->base.free_in_buffer = dest->chunk.size();
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  const std::size_t used = dest->chunk.size() - dest->base.free_in_buffer;
  dest->out->insert(dest->out->end(), dest->chunk.begin(), dest->chunk.begin() + static_cast<std::ptrdiff_t>(used));
}

struct WriteState {
  jpeg_detail::ErrorManager errors;
  jpeg_compress_struct cinfo{};
  bool created = false;
  VectorDestination dest;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> strip;
  bool source_failed = false;

  ~WriteState() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

bool write_all(WriteState& state, std::uint32_t width, std::uint32_t height, int quality, const RgbRowSource& rows) {
  state.cinfo.err = jpeg_detail::install(state.errors);
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_compress(&state.cinfo);
  state.created = true;
  state.dest.out = &state.bytes;
  state.dest.base.init_destination = init_destination;
  state.dest.base.empty_output_buffer = empty_output_buffer;
  state.dest.base.term_destination = term_destination;
  state.cinfo.dest = &state.dest.base;
  state.cinfo.image_width = width;
  state.cinfo.image_height = height;
  state.cinfo.input_components = 3;
  state.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&state.cinfo);
  jpeg_set_quality(&state.cinfo, quality, TRUE);
  state.cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&state.cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  state.strip.resize(stride * kStripRows);
  JSAMPROW pointers[kStripRows];
  for (std::uint32_t k = 0; k < kStripRows; ++k) pointers[k] = state.strip.data() + k * stride;
  while (state.cinfo.next_scanline < state.cinfo.image_height) {
    const std::uint32_t first = state.cinfo.next_scanline;
    const std::uint32_t count = std::min(kStripRows, height - first);
    if (!rows(first, count, state.strip.data(), stride)) {
      state.source_failed = true;
      jpeg_abort_compress(&state.cinfo);
      return false;
    }
    for (std::uint32_t done = 0; done < count;) {
      done += jpeg_write_scanlines(&state.cinfo, pointers + done, count - done);
    }
  }
  jpeg_finish_compress(&state.cinfo);
  return true;
}

bool valid_size(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

}  // namespace

JpegRowsResult encode_jpeg_rows(std::uint32_t width, std::uint32_t height, int quality, const RgbRowSource& rows,
                                std::size_t size_hint) {
  if (quality < 1 || quality > 100) return {false, base::fail("JPEG encoding failed: quality must be 1 to 100")};
  if (!valid_size(width, height)) return {false, base::fail("JPEG encoding failed: invalid picture")};
  WriteState state;
  state.bytes.reserve(size_hint);
  if (!write_all(state, width, height, quality, rows)) {
    return {state.source_failed, base::fail("JPEG encoding failed: " + state.errors.message)};
  }
  return {false, std::move(state.bytes)};
}

base::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality) {
  if (quality < 1 || quality > 100) return base::fail("JPEG encoding failed: quality must be 1 to 100");
  if (!valid_size(image.width, image.height) || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("JPEG encoding failed: invalid picture");
  }
  const bool ready = image.color_type == ColorType::Rgb && image.depth == 8;
  DecodedImage converted;
  if (!ready) converted = to_rgb8(image);
  const DecodedImage& rgb = ready ? image : converted;
  const std::size_t row_bytes = rgb.row_bytes();
  return encode_jpeg_rows(rgb.width, rgb.height, quality,
                          [&rgb, row_bytes](std::uint32_t first, std::uint32_t count, std::uint8_t* out,
                                            std::size_t stride) {
                            for (std::uint32_t k = 0; k < count; ++k) {
                              std::memcpy(out + k * stride, rgb.pixels.data() + (first + k) * row_bytes, row_bytes);
                            }
                            return true;
                          })
      .bytes;
}

}  // namespace image_codec
