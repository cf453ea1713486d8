// What a layout means, worked out without a server.
#include <algorithm>
#include <cmath>

#include "os/display/display.h"

namespace os::display {
namespace {

// Used for the millimetres of a screen that has none yet.
constexpr double kDefaultDpi = 96.0;

// Keeps the present pixel density: going from 1920 pixels and 508 mm to 3840 pixels gives 1016 mm.
// With no known size, 1920 pixels at 96 dpi give 508 mm.
std::uint32_t scaled_mm(std::uint32_t pixels, std::uint32_t now_pixels, std::uint32_t now_mm) {
  if (now_pixels == 0 || now_mm == 0) return static_cast<std::uint32_t>(std::lround(pixels * 25.4 / kDefaultDpi));
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(pixels) * now_mm / now_pixels));
}

}  // namespace

double refresh_rate(const Mode& mode) {
  // A double, because interlacing can leave half a line: 1125 becomes 562.5, and 74,250,000 /
  // (2200 * 562.5) is 60.
  double lines = mode.vtotal;
  if (mode.flags & kModeDoubleScan) lines *= 2;
  if (mode.flags & kModeInterlace) lines /= 2;
  if (mode.htotal == 0 || lines == 0) return 0;
  return static_cast<double>(mode.dot_clock) / (static_cast<double>(mode.htotal) * lines);
}

std::uint32_t refresh_hz(const Mode& mode) { return static_cast<std::uint32_t>(std::lround(refresh_rate(mode))); }

// The pointer leads into the layout's own vector, so it holds only while the layout lives and
// `modes` is unchanged.
const Mode* Layout::mode(ModeId id) const {
  auto at = std::find_if(modes.begin(), modes.end(), [&](const Mode& m) { return m.id == id; });
  return at == modes.end() ? nullptr : &*at;
}

const Crtc* Layout::crtc(CrtcId id) const {
  auto at = std::find_if(crtcs.begin(), crtcs.end(), [&](const Crtc& c) { return c.id == id; });
  return at == crtcs.end() ? nullptr : &*at;
}

std::optional<ScreenSize> screen_for_mode(const Layout& layout, CrtcId crtc, ModeId mode) {
  const Crtc* target = layout.crtc(crtc);
  const Mode* next = layout.mode(mode);
  if (!target || !next) return std::nullopt;
  const bool sideways = (target->rotation & (kRotate90 | kRotate270)) != 0;
  // 64 bits wide, so the range check below sees the true sum before it is narrowed to 16 bits.
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  for (const auto& c : layout.crtcs) {
    std::int64_t w = c.width;
    std::int64_t h = c.height;
    // Tested before the off check, so a target that is off now still counts with its new mode.
    // Only the target swaps its sides, since the other CRTCs' sizes already include rotation.
    if (c.id == crtc) {
      w = sideways ? next->height : next->width;
      h = sideways ? next->width : next->height;
    } else if (c.mode == 0) {
      continue;
    }
    right = std::max(right, c.x + w);
    bottom = std::max(bottom, c.y + h);
  }
  const auto& range = layout.size_range;
  right = std::max<std::int64_t>(right, range.min_width);
  bottom = std::max<std::int64_t>(bottom, range.min_height);
  if (right > range.max_width || bottom > range.max_height) return std::nullopt;
  ScreenSize size;
  size.width = static_cast<std::uint16_t>(right);
  size.height = static_cast<std::uint16_t>(bottom);
  size.mm_width = scaled_mm(size.width, layout.screen.width, layout.screen.mm_width);
  size.mm_height = scaled_mm(size.height, layout.screen.height, layout.screen.mm_height);
  return size;
}

}  // namespace os::display
