#pragma once
// One freeze of the whole screen: the pixels of the X root as one PNG and the
// rectangles of the visible top-level windows, topmost first. Blocking; run on
// a worker. The screen is reached through a CaptureSource so that the order of
// the checks can be seen without a display.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "payload/capture_records.h"
#include "payload/json_fwd.h"

namespace os {
class Env;
}

namespace native_runtime::quick_screenshot {

using payload::Rect;

inline constexpr std::uint64_t kMaxCapturePixels = 32'000'000;

struct ScreenCapture {
  std::vector<Rect> windows;   // at most 1024, topmost first
  std::vector<Rect> monitors;  // empty here; the session adds the work areas
  Rect bounds;
  std::vector<std::uint8_t> png;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The virtual screen; its error text passes through.
  virtual base::Result<Rect> bounds() = 0;
  // Blue, green, red and a fourth byte per pixel of `bounds`.
  virtual base::Result<std::vector<std::uint8_t>> pixels(const Rect& bounds) = 0;
  virtual base::Result<std::vector<Rect>> windows() = 0;
};

// The X server that the Env's DISPLAY names; bounds from screen_picker_bounds.
class X11CaptureSource final : public CaptureSource {
 public:
  explicit X11CaptureSource(os::Env& env) : env_(env) {}
  base::Result<Rect> bounds() override;
  base::Result<std::vector<std::uint8_t>> pixels(const Rect& bounds) override;
  base::Result<std::vector<Rect>> windows() override;

 private:
  os::Env& env_;
};

// A Wayland session: the compositor's screencopy where it offers it, else the
// desktop portal's screenshot (which may ask the user first). Other windows
// are not known there: the layout lists none.
class WaylandCaptureSource final : public CaptureSource {
 public:
  explicit WaylandCaptureSource(os::Env& env) : env_(env) {}
  base::Result<Rect> bounds() override;
  base::Result<std::vector<std::uint8_t>> pixels(const Rect& bounds) override;
  base::Result<std::vector<Rect>> windows() override { return std::vector<Rect>{}; }

 private:
  os::Env& env_;
  // The portal's picture, taken when the bounds are asked for: its size is
  // the bounds.
  std::optional<std::vector<std::uint8_t>> portal_pixels_;
};

// The source for the session the Env describes.
std::unique_ptr<CaptureSource> make_capture_source(os::Env& env);

// The pixel limit is checked before the source is asked for pixels.
base::Result<ScreenCapture> capture_virtual_screen(CaptureSource& source);

// BGRA in, PNG out: 8-bit RGBA with every alpha 255, the fast level, adaptive
// row filters, no metadata chunks. The buffer is converted in place.
base::Result<std::vector<std::uint8_t>> encode_capture_png(std::uint32_t width, std::uint32_t height,
                                                           std::vector<std::uint8_t> pixels);

// {"bounds","monitors","windows"}
payload::Json capture_layout_to_json(const ScreenCapture& capture);

}  // namespace native_runtime::quick_screenshot
