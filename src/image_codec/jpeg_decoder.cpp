/*
 * Decodes JPEG through libjpeg, either into a whole picture or row by row into the encoder. Every
 * path begins with read_header(), which opens the stream and picks the output colour space;
 * decode_jpeg() then allocates the image and fills it with read_pixels(), while transcode_jpeg()
 * uses start_rows() and repeated read_rgb_rows(). They share one ReadState, whose decompressor
 * advances through the rows and cannot go back. libjpeg errors return by longjmp, so each function
 * that calls the decoder's reading routines sets its own jump target first and turns an error into
 * false.
 */
#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/jpeg_errors.h"
#include "image_codec/large_buffer.h"

namespace image_codec {

namespace {

// Owned by the caller of the reading functions, so the error message and the decompressor survive
// a jump out of them. It must not move once read_header() has run, because `cinfo` points at the
// error manager beside it.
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
  // `long` can be narrower than the 64-bit limit, so the value is capped before the cast.
  state.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limits.max_bytes, LONG_MAX));
  // libjpeg reads from these bytes until the last row, so they have to outlive the state.
  jpeg_mem_src(&state.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&state.cinfo, TRUE);
  // The choice must come after the header, which sets the defaults, and before decompression
  // starts. libjpeg turns YCCK into CMYK but not into RGB, so the last step is left to
  // cmyk_row_to_rgb().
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
    // Both values are brought to the form where 255 means no ink, then multiplied with rounding.
    // Inverted samples 200 and 128 give (25600 + 127) / 255 = 100, and so do plain samples 55 and
    // 127.
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? p[c] : 255u - p[c];
      rgb[3 * x + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// Expects state.image to be allocated already with the header's size and the layout that
// read_layout() chose.
bool read_pixels(ReadState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_start_decompress(&state.cinfo);
  const bool cmyk = state.cinfo.out_color_space == JCS_CMYK;
  const int components = cmyk ? 4 : static_cast<int>(state.image.channels());
  // The pixel buffer was sized from the header, so rows of another width or channel count would
  // not fit it.
  if (state.cinfo.output_width != state.image.width || state.cinfo.output_height != state.image.height ||
      state.cinfo.output_components != components) {
    state.errors.message = "unexpected output layout";
    jpeg_abort_decompress(&state.cinfo);
    return false;
  }
  // CMYK rows have four bytes per pixel and the image three, so they need a buffer of their own.
  if (cmyk) state.row.resize(static_cast<std::size_t>(state.cinfo.output_width) * 4);
  while (state.cinfo.output_scanline < state.cinfo.output_height) {
    // libjpeg advances output_scanline with each row read, so the target is worked out before the
    // call.
    std::uint8_t* target = state.image.pixels.data() + state.cinfo.output_scanline * state.image.row_bytes();
    JSAMPROW row = cmyk ? state.row.data() : target;
    if (jpeg_read_scanlines(&state.cinfo, &row, 1) != 1) break;
    if (cmyk) cmyk_row_to_rgb(state.row.data(), target, state.cinfo.output_width, state.cinfo.saw_Adobe_marker);
  }
  // The pixels are already copied out, so the decoder's working memory is released without reading
  // on to the end marker.
  jpeg_abort_decompress(&state.cinfo);
  return true;
}

std::unexpected<std::string> failure(const ReadState& state) {
  return base::fail("JPEG decoding failed: " + state.errors.message);
}

// Grey samples spread over the three channels, as to_rgb8 does.
void grey_row_to_rgb(const std::uint8_t* grey, std::uint8_t* rgb, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
  }
}

// The decoder of a transcode: started, with its output checked, and a row
// buffer for the samples that are not RGB already.
bool start_rows(ReadState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_start_decompress(&state.cinfo);
  const int components = state.cinfo.out_color_space == JCS_CMYK ? 4 : state.cinfo.out_color_space == JCS_RGB ? 3 : 1;
  // There is no image to compare with in a transcode, so the output is held against the header's
  // size, from which the caller derives its strips and buffers.
  if (state.cinfo.output_width != state.cinfo.image_width || state.cinfo.output_height != state.cinfo.image_height ||
      state.cinfo.output_components != components) {
    state.errors.message = "unexpected output layout";
    jpeg_abort_decompress(&state.cinfo);
    return false;
  }
  // One row of 4 bytes per pixel for CMYK or 1 for grey. RGB rows are decoded straight into the
  // caller's memory.
  if (components != 3) state.row.resize(static_cast<std::size_t>(state.cinfo.output_width) * components);
  return true;
}

// The next `count` rows as 8-bit RGB, `stride` bytes apart.
bool read_rgb_rows(ReadState& state, std::uint32_t count, std::uint8_t* out, std::size_t stride) {
  // Set anew on every call, because the earlier target belongs to a function that has returned.
  // When the encoder asks for rows, a decoding error therefore ends here as false and does not
  // jump across the encoder's own frames.
  if (setjmp(state.errors.jump)) return false;
  const std::uint32_t width = state.cinfo.output_width;
  const J_COLOR_SPACE space = state.cinfo.out_color_space;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint8_t* target = out + k * stride;
    JSAMPROW row = space == JCS_RGB ? target : state.row.data();
    if (jpeg_read_scanlines(&state.cinfo, &row, 1) != 1) {
      state.errors.message = "unexpected end of image data";
      return false;
    }
    if (space == JCS_CMYK) cmyk_row_to_rgb(state.row.data(), target, width, state.cinfo.saw_Adobe_marker);
    if (space == JCS_GRAYSCALE) grey_row_to_rgb(state.row.data(), target, width);
  }
  return true;
}

// Reads the header and checks the whole picture's allocation; its pixel layout.
base::Result<ColorType> read_layout(ReadState& state, std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (!read_header(state, bytes, limits)) return failure(state);
  // CMYK counts as Rgb, since its rows are converted before they are stored; the limit is
  // therefore checked with three channels, not four.
  const ColorType type = state.cinfo.out_color_space == JCS_GRAYSCALE ? ColorType::Grey : ColorType::Rgb;
  if (auto room = check_allocation(state.cinfo.image_width, state.cinfo.image_height, channel_count(type), limits);
      !room) {
    return base::fail(room.error());
  }
  return type;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> transcode_jpeg(std::span<const std::uint8_t> bytes, Orientation orientation,
                                                       const DecodeLimits& limits, int quality) {
  ReadState state;
  // The same limit as a whole decode, so a picture refused there is refused here.
  auto type = read_layout(state, bytes, limits);
  if (!type) return base::fail(type.error());
  const std::uint32_t width = state.cinfo.image_width;
  const std::uint32_t height = state.cinfo.image_height;
  if (!start_rows(state)) return failure(state);

  JpegRowsResult encoded;
  if (orientation == Orientation::Normal) {
    // The first row number is ignored because the decoder can only deliver the next rows. This
    // relies on the encoder asking for its strips in order and once each.
    encoded = encode_jpeg_rows(width, height, quality,
                               [&state](std::uint32_t, std::uint32_t count, std::uint8_t* out, std::size_t stride) {
                                 return read_rgb_rows(state, count, out, stride);
                               },
                               bytes.size());
  } else {
    // A turned picture may need its last source row or a whole column for its first output row, so
    // all rows are decoded before encoding starts.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    detail::LargeBuffer stored(row_bytes * height);
    if (stored.empty()) {
      state.errors.message = "cannot allocate the picture";
      return failure(state);
    }
    constexpr std::uint32_t kRowsPerRead = 16;
    // The last strip may be shorter: 50 rows are read as 16, 16, 16 and 2.
    for (std::uint32_t y = 0; y < height; y += kRowsPerRead) {
      if (!read_rgb_rows(state, std::min(kRowsPerRead, height - y), stored.data() + y * row_bytes, row_bytes)) {
        return failure(state);
      }
    }
    // When the turn exchanges the axes, a 640 × 480 source is encoded as 480 × 640, while
    // copy_oriented_rows() is still given the source's own size.
    const bool swap = orientation_swaps_axes(orientation);
    encoded = encode_jpeg_rows(swap ? height : width, swap ? width : height, quality,
                               [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::size_t stride) {
                                 copy_oriented_rows(stored.data(), width, height, 3, orientation, first, count, out,
                                                    stride);
                                 return true;
                               },
                               bytes.size());
  }
  // A failed source means the decoder stopped, so its message is reported and not the encoder's.
  if (encoded.source_failed) return failure(state);
  // A member of a local is not moved implicitly on return, so without std::move the bytes would be
  // copied.
  return std::move(encoded.bytes);
}

base::Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  if (!read_header(state, bytes, limits)) return failure(state);
  const ImageHeader header{state.cinfo.image_width, state.cinfo.image_height};
  // Only the dimensions are checked, as no pixels are allocated for a header.
  if (auto dims = check_dimensions(header.width, header.height, limits); !dims) return base::fail(dims.error());
  return header;
}

base::Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  auto type = read_layout(state, bytes, limits);
  if (!type) return base::fail(type.error());
  const std::uint32_t width = state.cinfo.image_width;
  const std::uint32_t height = state.cinfo.image_height;
  // make_image() checks no limits itself; read_layout() has already done so for this size and
  // type.
  state.image = make_image(width, height, *type, 8);
  if (!read_pixels(state)) return failure(state);
  return std::move(state.image);
}

}  // namespace image_codec
