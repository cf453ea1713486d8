#include "native_runtime/quick_screenshot/capture.h"

#include <utility>

#include "image_codec/png.h"
#include "native_runtime/core/screen_picker/screen.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "os/capture/root_image.h"
#include "os/capture/top_windows.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

bool within_pixel_limit(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && std::uint64_t{width} * height <= kMaxCapturePixels;
}

}  // namespace

base::Result<Rect> X11CaptureSource::bounds() { return core::screen_picker::screen_picker_bounds(env_); }

base::Result<std::vector<std::uint8_t>> X11CaptureSource::pixels(const Rect& bounds) {
  auto pixels = os::capture::read_root_bgra(env_.variable("DISPLAY"), bounds);
  if (!pixels) return fail(kCaptureFailed);
  return std::move(*pixels);
}

base::Result<std::vector<Rect>> X11CaptureSource::windows() {
  auto windows = os::capture::list_capture_windows(env_.variable("DISPLAY"));
  if (!windows) return fail(kWindowsFailed);
  return std::move(*windows);
}

base::Result<ScreenCapture> capture_virtual_screen(CaptureSource& source) {
  auto bounds = source.bounds();
  if (!bounds) return base::fail(bounds.error());
  if (!within_pixel_limit(bounds->width, bounds->height)) return fail(kImageTooLarge);
  auto pixels = source.pixels(*bounds);
  if (!pixels) return fail(kCaptureFailed);
  auto png = encode_capture_png(bounds->width, bounds->height, std::move(*pixels));
  if (!png) return base::fail(png.error());
  auto windows = source.windows();
  if (!windows) return fail(kWindowsFailed);
  ScreenCapture capture;
  capture.windows = std::move(*windows);
  capture.bounds = *bounds;
  capture.png = std::move(*png);
  return capture;
}

base::Result<std::vector<std::uint8_t>> encode_capture_png(std::uint32_t width, std::uint32_t height,
                                                           std::vector<std::uint8_t> pixels) {
  if (!within_pixel_limit(width, height)) return fail(kImageTooLarge);
  if (pixels.size() != std::size_t{width} * height * 4) return fail(kCaptureFailed);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
  image_codec::DecodedImage image;
  image.width = width;
  image.height = height;
  image.color_type = image_codec::ColorType::Rgba;
  image.depth = 8;
  image.pixels = std::move(pixels);
  auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  if (!png) return fail(kCaptureFailed);
  return std::move(*png);
}

payload::Json capture_layout_to_json(const ScreenCapture& capture) {
  return payload::capture_layout_to_json(capture.bounds, capture.windows, capture.monitors);
}

}  // namespace native_runtime::quick_screenshot
