#pragma once
// GIF through giflib. Frames are composited on the logical screen, which
// starts transparent; a picture is 8-bit RGBA of the screen's size.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

// The logical screen's size.
base::Result<ImageHeader> read_gif_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// The first frame; a file without one is an error.
base::Result<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// Frame by frame, each fully decoded and composited with the disposal of the
// frame before it. The bytes must outlive the reader.
class GifFrameReader {
 public:
  static base::Result<GifFrameReader> open(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
  GifFrameReader(GifFrameReader&&) noexcept;
  GifFrameReader& operator=(GifFrameReader&&) noexcept;
  ~GifFrameReader();

  // Decodes the next frame onto the canvas: true when there was one, false
  // at the end of the file.
  base::Result<bool> next_frame();
  // The screen after the last frame decoded; its size (and no pixels) before
  // the first.
  const DecodedImage& canvas() const;
  // Moves the canvas out; the reader is done with.
  DecodedImage take_canvas();

 private:
  struct State;
  explicit GifFrameReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One picture: its own colours when they fit the table (256, or 255 and one
// index for fully transparent pixels), else reduced with giflib's quantizer.
// Partly transparent pixels are laid over white.
base::Result<std::vector<std::uint8_t>> encode_gif(const DecodedImage& image);

}  // namespace image_codec
