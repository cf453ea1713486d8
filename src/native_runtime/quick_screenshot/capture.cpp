/*
 * Freezes the screen into a PNG and a list of window rectangles. make_capture_source picks the X11
 * or the Wayland source, and capture_virtual_screen asks it for bounds, then pixels, then windows.
 * The order matters on Wayland: without screencopy, bounds() takes the portal's picture and keeps
 * it for the pixels() call that follows. Pixels travel as four-byte BGRA until encode_capture_png
 * turns them into RGBA.
 */
#include "native_runtime/quick_screenshot/capture.h"

#include <utility>

#include "image_codec/image.h"
#include "image_codec/png.h"
#include "native_runtime/core/screen_picker/screen.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "os/capture/root_image.h"
#include "os/capture/portal_screenshot.h"
#include "os/capture/top_windows.h"
#include "os/capture/wayland_screen.h"
#include "os/env.h"
#include "os/session.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

bool within_pixel_limit(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, because 65536 by 65536 would wrap to 0 in 32 bits and pass. 8000
  // by 4000 is exactly the limit and is allowed.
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

base::Result<Rect> WaylandCaptureSource::bounds() {
  // A picture left over from an earlier call must not be served for the new bounds.
  portal_pixels_.reset();
  auto layout = os::capture::wayland_screen_layout(env_);
  if (!layout) return fail(kCaptureFailed);
  if (layout->screencopy) return layout->bounds;
  auto png = os::capture::portal_screenshot(env_);
  if (!png) {
    if (png.error() == os::capture::PortalError::Refused) return fail(kCaptureRefused);
    if (png.error() == os::capture::PortalError::NoPortal) return fail(kCaptureUnavailable);
    return fail(kCaptureFailed);
  }
  image_codec::DecodeLimits limits;
  // Four bytes per pixel make 128,000,000 bytes at the pixel limit; the decoded width and height
  // are checked as well.
  limits.max_bytes = kMaxCapturePixels * 4;
  auto image = image_codec::decode_png(*png, limits);
  if (!image || !within_pixel_limit(image->width, image->height)) return fail(kCaptureFailed);
  auto rgba = image_codec::to_rgba8(std::move(*image));
  std::vector<std::uint8_t> bgra = std::move(rgba.pixels);
  // Red and blue change places because pixels() promises BGRA; encode_capture_png swaps them back.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  portal_pixels_ = std::move(bgra);
  // The size is the picture's own, so the length check in pixels() holds; only the origin comes
  // from the layout.
  return Rect{layout->bounds.x, layout->bounds.y, rgba.width, rgba.height};
}

base::Result<std::vector<std::uint8_t>> WaylandCaptureSource::pixels(const Rect& bounds) {
  if (portal_pixels_) {
    auto pixels = std::move(*portal_pixels_);
    // Moving out of the optional leaves it engaged, so it is reset; the picture is handed out
    // once.
    portal_pixels_.reset();
    if (pixels.size() != std::size_t{bounds.width} * bounds.height * 4) return fail(kCaptureFailed);
    return pixels;
  }
  auto pixels = os::capture::read_wayland_screen_bgra(env_, bounds);
  if (!pixels) return fail(kCaptureFailed);
  return std::move(*pixels);
}

std::unique_ptr<CaptureSource> make_capture_source(os::Env& env) {
  if (os::session_kind(env) == os::SessionKind::Wayland) return std::make_unique<WaylandCaptureSource>(env);
  return std::make_unique<X11CaptureSource>(env);
}

base::Result<ScreenCapture> capture_virtual_screen(CaptureSource& source) {
  auto bounds = source.bounds();
  if (!bounds) return base::fail(bounds.error());
  if (!within_pixel_limit(bounds->width, bounds->height)) return fail(kImageTooLarge);
  auto pixels = source.pixels(*bounds);
  // The source's own error is replaced here, while that of bounds() passes through, which lets a
  // portal refusal reach the caller.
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
  // This equality keeps the loop below inside the buffer: the length is a multiple of 4, so i + 3
  // is valid in every pass.
  if (pixels.size() != std::size_t{width} * height * 4) return fail(kCaptureFailed);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    // The source's fourth byte need not be an alpha value, so each pixel is made opaque.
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
