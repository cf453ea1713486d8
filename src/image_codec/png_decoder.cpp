/*
 * Decodes PNG through libpng from a byte span, either to a whole picture or straight to JPEG over
 * white. Each entry point puts a ReadState on its stack, and read_info creates the libpng structs
 * there, reads the header and sets the transformations; only then can the layout be checked and
 * rows be read. libpng errors come back by longjmp, so each helper that reads arms its own setjmp
 * and returns false, with the message left in the sink. The JPEG path runs the encoder and lets it
 * pull rows from the decoder.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "image_codec/png_memory.h"

namespace image_codec {

namespace {

// Text, colour-management and layout chunks are skipped unread: nothing here
// uses them, and compressed text or profiles would only cost memory.
constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0eXIf\0sPLT\0tIME\0hIST\0pCAL\0sCAL\0sBIT\0cHRM\0gAMA\0"
                                      "sRGB\0bKGD\0pHYs\0oFFs\0";
// Must equal the number of entries in kIgnoredChunks, each four letters and a zero byte.
constexpr int kIgnoredChunkCount = 17;
constexpr std::uint64_t kMaxAncillaryChunkBytes = 8u * 1024 * 1024;

// libpng holds this object's address as its read source, so it must stay in place while png
// exists. The destructor copes with structs that were never created, since libpng ignores null
// ones.
struct ReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  png_detail::ErrorSink sink;
  png_structp png = nullptr;
  png_infop info = nullptr;
  DecodedImage image;
  int passes = 1;

  ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // at never passes the end, so the subtraction cannot wrap: with 100 bytes and at 96, a request
  // for 8 finds 4 and fails. png_error does not return.
  if (length > state->bytes.size() - state->at) png_error(png, "Unexpected end of data");
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (length == 0) return;
  std::memcpy(out, state->bytes.data() + state->at, length);
  state->at += length;
}

// Reads up to the image data and sets the transformations; false on a libpng
// error, with its message in the sink.
bool read_info(ReadState& state, const DecodeLimits& limits) {
  state.png = png_detail::create_read(state.sink);
  if (state.png == nullptr) {
    state.sink.message = "cannot create the decoder";
    return false;
  }
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    state.sink.message = "cannot create the decoder";
    return false;
  }
  // Can be armed only once png exists, which is why the creation failures above are handled by
  // hand.
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_read_fn(state.png, &state, read_bytes);
  // A limit of 0 becomes the largest side PNG can declare; otherwise libpng's own lower default
  // would apply.
  png_set_user_limits(state.png, limits.max_width != 0 ? limits.max_width : PNG_UINT_31_MAX,
                      limits.max_height != 0 ? limits.max_height : PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(state.png, std::min(limits.max_bytes, kMaxAncillaryChunkBytes));
  // Has to be set before png_read_info, which already meets these chunks.
  png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  png_read_info(state.png, state.info);

  const int color = png_get_color_type(state.png, state.info);
  const int depth = png_get_bit_depth(state.png, state.info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
  // Adds an alpha channel, so a palette picture with tRNS comes out with four channels.
  if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
  // PNG stores 16-bit samples high byte first; the picture holds them in the machine's order.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
  // One pass for a plain file, seven for an interlaced one.
  state.passes = png_set_interlace_handling(state.png);
  // From here on the getters report the transformed layout, which read_layout and the row size
  // checks depend on.
  png_read_update_info(state.png, state.info);
  return true;
}

// Row by row (each interlace pass over every row), so no table of row
// pointers grows with the height.
bool read_rows(ReadState& state) {
  // Armed anew because the jump target set in read_info died when that function returned.
  if (setjmp(png_jmpbuf(state.png))) return false;
  const std::size_t stride = state.image.row_bytes();
  for (int pass = 0; pass < state.passes; ++pass) {
    for (std::uint32_t y = 0; y < state.image.height; ++y) {
      // An interlace pass fills in only its own pixels, so every pass must be given the same rows
      // with the earlier pixels still in them.
      png_read_row(state.png, state.image.pixels.data() + y * stride, nullptr);
    }
  }
  return true;
}

std::unexpected<std::string> failure(const ReadState& state) { return base::fail("PNG decoding failed: " + state.sink.message); }

// libpng refuses an IHDR with a zero side before it tells the size; the
// header then still says what it declares.
bool declares_zero_side(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kStart[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Both sides must be present: 16 bytes of start plus 8 make 24, with the width at 16 and the
  // height at 20.
  if (bytes.size() < sizeof kStart + 8 || !std::equal(std::begin(kStart), std::end(kStart), bytes.begin())) return false;
  const auto side = [&](std::size_t at) {
    // Big-endian: the bytes 0, 0, 1, 44 give 300.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  return side(16) == 0 || side(20) == 0;
}

}  // namespace

base::Result<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  state.bytes = bytes;
  if (!read_info(state, limits)) {
    if (declares_zero_side(bytes)) return base::fail(std::string(kNoPixels));
    return failure(state);
  }
  const ImageHeader header{png_get_image_width(state.png, state.info), png_get_image_height(state.png, state.info)};
  if (auto dims = check_dimensions(header.width, header.height, limits); !dims) return base::fail(dims.error());
  return header;
}

namespace {

struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;
  unsigned depth = 0;
};

// The picture's layout after the header is read, refused as a whole decode
// refuses it (layout and allocation limit), so every reader agrees.
base::Result<PngLayout> read_layout(ReadState& state, const DecodeLimits& limits) {
  if (!read_info(state, limits)) return failure(state);
  const PngLayout layout{png_get_image_width(state.png, state.info), png_get_image_height(state.png, state.info),
                         png_get_channels(state.png, state.info), png_get_bit_depth(state.png, state.info)};
  // decode_png relies on this range when it uses channels - 1 as an index.
  if ((layout.depth != 8 && layout.depth != 16) || layout.channels < 1 || layout.channels > 4) {
    return base::fail("PNG decoding failed: unexpected pixel layout");
  }
  // Four channels of 16 bits count as 8 bytes per pixel.
  if (auto room = check_allocation(layout.width, layout.height, layout.channels * layout.depth / 8, limits); !room) {
    return base::fail(room.error());
  }
  return layout;
}

}  // namespace

base::Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  ReadState state;
  state.bytes = bytes;
  auto layout = read_layout(state, limits);
  if (!layout) return base::fail(layout.error());
  const auto [width, height, channels, depth] = *layout;
  static constexpr ColorType kTypes[] = {ColorType::Grey, ColorType::GreyAlpha, ColorType::Rgb, ColorType::Rgba};
  state.image = make_image(width, height, kTypes[channels - 1], static_cast<std::uint8_t>(depth));
  // png_read_row writes as many bytes as libpng reports, so a different row size would overrun the
  // picture.
  if (png_get_rowbytes(state.png, state.info) != state.image.row_bytes()) {
    return base::fail("PNG decoding failed: unexpected row size");
  }
  if (!read_rows(state)) return failure(state);
  // A member is not moved implicitly on return; without std::move the pixels would be copied.
  return std::move(state.image);
}

namespace {

// The next `count` rows, read in the file's own layout and laid over white.
bool read_rows_on_white(ReadState& state, std::vector<std::uint8_t>& row, unsigned channels, std::uint32_t width,
                        std::uint32_t count, std::uint8_t* out, std::size_t stride) {
  // Armed for each strip, so a libpng error ends here as false and never jumps across the JPEG
  // encoder's frames that called this.
  if (setjmp(png_jmpbuf(state.png))) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint8_t* to = out + k * stride;
    // RGB without alpha already has the output's layout and is decoded in place; the others pass
    // through row.
    if (channels == 3) {
      png_read_row(state.png, to, nullptr);
      continue;
    }
    png_read_row(state.png, row.data(), nullptr);
    const std::uint8_t* from = row.data();
    for (std::uint32_t x = 0; x < width; ++x, to += 3, from += channels) {
      switch (channels) {
        case 1: to[0] = to[1] = to[2] = from[0]; break;
        case 2: to[0] = to[1] = to[2] = blend_over(from[0], from[1], 255); break;
        default:
          for (int c = 0; c < 3; ++c) to[c] = blend_over(from[c], from[3], 255);
          break;
      }
    }
  }
  return true;
}

}  // namespace

base::Result<std::optional<std::vector<std::uint8_t>>> encode_png_on_white_as_jpeg(std::span<const std::uint8_t> bytes,
                                                                                 const DecodeLimits& limits,
                                                                                 int quality) {
  ReadState state;
  state.bytes = bytes;
  auto layout = read_layout(state, limits);
  if (!layout) return base::fail(layout.error());
  const auto [width, height, channels, depth] = *layout;
  // An empty optional means "not streamed" and is no error. An interlaced row is complete only
  // after the last pass, so its rows cannot be handed out in order.
  if (depth != 8 || state.passes != 1) return std::optional<std::vector<std::uint8_t>>();
  if (png_get_rowbytes(state.png, state.info) != std::size_t(width) * channels) {
    return base::fail("PNG decoding failed: unexpected row size");
  }
  // One row, reused for every strip; its size was just checked against libpng's.
  std::vector<std::uint8_t> row(std::size_t(width) * channels);
  auto encoded = encode_jpeg_rows(
      width, height, quality,
      [&](std::uint32_t, std::uint32_t count, std::uint8_t* out, std::size_t stride) {
        // The first row number is ignored: libpng reads only forwards, and this works because the
        // encoder asks for each row once, from the top down.
        return read_rows_on_white(state, row, channels, width, count, out, stride);
      });
  // Checked first, because the decoder's message is in state.sink and the encoder's error would
  // lack it.
  if (encoded.source_failed) return failure(state);
  if (!encoded.bytes) return base::fail(encoded.bytes.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*encoded.bytes));
}

}  // namespace image_codec
