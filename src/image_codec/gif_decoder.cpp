/*
 * Walks the records of a GIF through giflib and composites its images, one after another, onto a
 * single RGBA canvas. open() reads the screen size and checks it against the limits; next_frame()
 * gathers the control block ahead of an image and hands it to draw_frame(), which undoes the
 * previous frame, draws the new rows and notes how they are to be undone in turn. Canvas, saved
 * copy, last disposal and last rectangle all sit in State, so frames can only be taken in file
 * order. read_gif_header() stops after open(), decode_gif() after one frame.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "image_codec/gif.h"

namespace image_codec {

namespace {

struct ByteSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// The read callback given to giflib. Near the end it hands over what is left: with 10 bytes
// remaining and 255 asked for it returns 10, and giflib treats the short count as a failed read.
// The position never passes the end, which keeps the unsigned subtraction from wrapping.
int read_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<ByteSource*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(length < 0 ? 0 : length, source->bytes.size() - source->at);
  if (count != 0) std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

std::unexpected<std::string> gif_failure(int code) {
  // giflib returns null for a code it has no text for.
  const char* text = GifErrorString(code);
  return base::fail(std::string("GIF decoding failed: ") + (text != nullptr ? text : "unknown error"));
}

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

}  // namespace

// giflib holds a pointer to `source`, so a State must stay at one address. It lives on the heap,
// and moving the reader moves only the pointer to it.
struct GifFrameReader::State {
  ByteSource source;
  GifFileType* gif = nullptr;
  DecodeLimits limits;
  DecodedImage canvas;
  std::vector<std::uint8_t> saved;  // the canvas before a frame that is undone afterwards
  std::vector<GifPixelType> row;
  int disposal = DISPOSAL_UNSPECIFIED;  // of the frame last drawn
  Rect drawn;                           // its rectangle, clipped to the screen
  bool ended = false;

  ~State() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }

  void dispose_previous();
  base::Status draw_frame(const GraphicsControlBlock& control);
  base::Status skip_image_data();
};

// Runs just before the next frame is drawn, so the canvas shows a frame intact until then.
// Background disposal clears the rectangle to transparent black, not to the screen's background
// colour. Resetting the disposal at the end keeps the same frame from being undone twice.
void GifFrameReader::State::dispose_previous() {
  if (disposal == DISPOSE_BACKGROUND) {
    for (std::uint32_t y = drawn.y; y < drawn.y + drawn.height; ++y) {
      std::memset(canvas.pixels.data() + (static_cast<std::size_t>(y) * canvas.width + drawn.x) * 4, 0,
                  static_cast<std::size_t>(drawn.width) * 4);
    }
  } else if (disposal == DISPOSE_PREVIOUS && saved.size() == canvas.pixels.size()) {
    canvas.pixels = saved;
  }
  disposal = DISPOSAL_UNSPECIFIED;
}

// Consumes the compressed blocks without decoding them, up to the null block that ends the image,
// so that the file stands at the next record.
base::Status GifFrameReader::State::skip_image_data() {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return gif_failure(gif->Error);
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return gif_failure(gif->Error);
  }
  return base::ok();
}

base::Status GifFrameReader::State::draw_frame(const GraphicsControlBlock& control) {
  dispose_previous();
  const GifImageDesc& desc = gif->Image;
  if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
    return base::fail("GIF decoding failed: invalid frame position");
  }
  // An empty frame still has data in the file, which must be read past. It counts as a frame but
  // leaves nothing to undo.
  if (desc.Width == 0 || desc.Height == 0) return skip_image_data();
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return base::fail("GIF decoding failed: frame without a colour table");

  const auto left = static_cast<std::uint32_t>(desc.Left);
  const auto top = static_cast<std::uint32_t>(desc.Top);
  const auto frame_width = static_cast<std::uint32_t>(desc.Width);
  const auto frame_height = static_cast<std::uint32_t>(desc.Height);
  // On a canvas 100 wide, a frame at left 90 with width 20 gives x 90 and width 10; one at left
  // 120 gives x 100 and width 0. The clipped rectangle therefore never reaches outside the pixels,
  // neither here nor when it is cleared.
  drawn.x = std::min(left, canvas.width);
  drawn.y = std::min(top, canvas.height);
  drawn.width = std::min<std::uint64_t>(frame_width, canvas.width - drawn.x);
  drawn.height = std::min<std::uint64_t>(frame_height, canvas.height - drawn.y);
  // The copy has to be taken after the previous frame was undone and before this one draws. From
  // here on two canvases are held at once.
  if (control.DisposalMode == DISPOSE_PREVIOUS) {
    if (auto room = check_allocation(canvas.width, canvas.height, 4, limits, 2); !room) return room;
    saved = canvas.pixels;
  }

  // The full frame width, not the clipped one, because giflib writes whole rows into it.
  row.resize(frame_width);
  // Interlaced frames come in four passes over the rows.
  static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
  static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
  // An interlaced frame of 10 rows arrives as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t start = desc.Interlace ? kStart[pass] : 0;
    const std::uint32_t step = desc.Interlace ? kStep[pass] : 1;
    for (std::uint32_t y = start; y < frame_height; y += step) {
      if (DGifGetLine(gif, row.data(), static_cast<int>(frame_width)) == GIF_ERROR) return gif_failure(gif->Error);
      const std::uint64_t target_y = std::uint64_t{top} + y;
      // The row had to be decoded even though it lies below the screen, since the rows share one
      // compressed stream.
      if (target_y >= canvas.height) continue;
      std::uint8_t* out = canvas.pixels.data() + target_y * canvas.width * 4;
      for (std::uint32_t x = 0; x < drawn.width; ++x) {
        const int index = row[x];
        // A skipped pixel keeps what earlier frames left there. Without a transparent colour the
        // control holds -1, which no index equals.
        if (index == control.TransparentColor || index >= map->ColorCount) continue;
        const GifColorType& colour = map->Colors[index];
        std::uint8_t* pixel = out + (static_cast<std::size_t>(drawn.x) + x) * 4;
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
      }
    }
  }
  // Set only once all rows are drawn, so a frame that failed halfway is not disposed of later.
  disposal = control.DisposalMode;
  return base::ok();
}

GifFrameReader::GifFrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State to
// delete it.
GifFrameReader::GifFrameReader(GifFrameReader&&) noexcept = default;
GifFrameReader& GifFrameReader::operator=(GifFrameReader&&) noexcept = default;
GifFrameReader::~GifFrameReader() = default;

base::Result<GifFrameReader> GifFrameReader::open(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto state = std::make_unique<State>();
  state->source.bytes = bytes;
  state->limits = limits;
  int error = 0;
  state->gif = DGifOpen(&state->source, read_bytes, &error);
  if (state->gif == nullptr) return gif_failure(error);
  state->canvas.width = static_cast<std::uint32_t>(std::max(0, state->gif->SWidth));
  state->canvas.height = static_cast<std::uint32_t>(std::max(0, state->gif->SHeight));
  state->canvas.color_type = ColorType::Rgba;
  // Only the size is set so far; the pixels wait for the first next_frame(), so reading a header
  // allocates no canvas.
  if (auto dims = check_dimensions(state->canvas.width, state->canvas.height, limits); !dims) {
    return base::fail(dims.error());
  }
  return GifFrameReader(std::move(state));
}

base::Result<bool> GifFrameReader::next_frame() {
  State& s = *state_;
  if (s.ended) return false;
  if (s.canvas.pixels.empty()) {
    if (auto room = check_allocation(s.canvas.width, s.canvas.height, 4, s.limits); !room) {
      return base::fail(room.error());
    }
    s.canvas = make_image(s.canvas.width, s.canvas.height, ColorType::Rgba, 8);
  }
  // Starts afresh for each frame, so a control block applies only to the image that follows it. If
  // several precede one image, the last wins.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(s.gif, &type) == GIF_ERROR) return gif_failure(s.gif->Error);
    if (type == TERMINATE_RECORD_TYPE) {
      s.ended = true;
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR) return gif_failure(s.gif->Error);
      // block[0] is the length of the sub-block and the data starts after it; a graphics control
      // block has 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
        DGifExtensionToGCB(block[0], block + 1, &control);
      }
      // The remaining sub-blocks must be drained before the next record type can be read.
      while (block != nullptr) {
        if (DGifGetExtensionNext(s.gif, &block) == GIF_ERROR) return gif_failure(s.gif->Error);
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(s.gif) == GIF_ERROR) return gif_failure(s.gif->Error);
      if (auto drawn = s.draw_frame(control); !drawn) return base::fail(drawn.error());
      return true;
    }
    return base::fail("GIF decoding failed: unexpected record");
  }
}

const DecodedImage& GifFrameReader::canvas() const { return state_->canvas; }

DecodedImage GifFrameReader::take_canvas() { return std::move(state_->canvas); }

base::Result<ImageHeader> read_gif_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto reader = GifFrameReader::open(bytes, limits);
  if (!reader) return base::fail(reader.error());
  return ImageHeader{reader->canvas().width, reader->canvas().height};
}

base::Result<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto reader = GifFrameReader::open(bytes, limits);
  if (!reader) return base::fail(reader.error());
  auto frame = reader->next_frame();
  if (!frame) return base::fail(frame.error());
  if (!*frame) return base::fail("GIF decoding failed: no image frames");
  return reader->take_canvas();
}

}  // namespace image_codec
