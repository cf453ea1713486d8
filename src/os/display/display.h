#pragma once
// The X server's displays as RandR 1.2 and later describes them: outputs
// (connectors) with the CRTC that drives each, the CRTC's mode, position and
// rotation, the modes each output offers, the screen's size range, and a
// monitor's EDID block. A `Layout` is one reading of all of it, plain data,
// so that what is made of it can be worked out (and tested) without a
// server; `RandrScreen` reads layouts and changes a CRTC's mode.
//
// XCB rather than Xlib: a refused request comes back as a value with the
// request it belongs to, never through a process-wide error handler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/x11_connection.h"

namespace os {
class Env;
}

namespace os::display {

using ModeId = std::uint32_t;
using CrtcId = std::uint32_t;
using OutputId = std::uint32_t;

// The mode flags that change the refresh rate.
inline constexpr std::uint32_t kModeInterlace = 0x10;
inline constexpr std::uint32_t kModeDoubleScan = 0x20;

struct Mode {
  ModeId id = 0;
  std::string name;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t dot_clock = 0;  // Hz
  std::uint16_t htotal = 0;
  std::uint16_t vtotal = 0;
  std::uint32_t flags = 0;
};

// Frames a second: the dot clock over the whole frame, twice for interlaced
// modes (two fields a frame) and half for double-scanned ones; 0 without totals.
double refresh_rate(const Mode& mode);
// The same rounded to the nearest hertz (59.94 is 60).
std::uint32_t refresh_hz(const Mode& mode);

// RandR's rotation bits; the mode's sides swap on the screen at 90 and 270.
inline constexpr std::uint16_t kRotate90 = 2;
inline constexpr std::uint16_t kRotate270 = 8;

struct Crtc {
  CrtcId id = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  // What it covers of the screen (rotation applied); 0 when off.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  ModeId mode = 0;  // 0: off
  std::uint16_t rotation = 1;
  std::vector<OutputId> outputs;
};

enum class Connection { Connected, Disconnected, Unknown };

struct Output {
  OutputId id = 0;
  std::string name;
  Connection connection = Connection::Unknown;
  CrtcId crtc = 0;  // 0: none drives it
  // The modes it offers, in the server's order.
  std::vector<ModeId> modes;
  std::uint32_t mm_width = 0;
  std::uint32_t mm_height = 0;
  // The "EDID" property's bytes; none when the output has none.
  std::optional<std::string> edid;
};

struct ScreenSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t mm_width = 0;
  std::uint32_t mm_height = 0;
};

struct SizeRange {
  std::uint16_t min_width = 0;
  std::uint16_t min_height = 0;
  std::uint16_t max_width = 0;
  std::uint16_t max_height = 0;
};

struct Layout {
  std::vector<Output> outputs;  // in the server's order
  std::vector<Crtc> crtcs;
  std::vector<Mode> modes;
  ScreenSize screen;
  SizeRange size_range;
  std::uint32_t config_timestamp = 0;

  const Mode* mode(ModeId id) const;
  const Crtc* crtc(CrtcId id) const;
};

// The screen that holds every CRTC where it is, with `crtc` showing `mode`
// (rotation kept); none when that falls outside the size range or names
// nothing in the layout.
std::optional<ScreenSize> screen_for_mode(const Layout& layout, CrtcId crtc, ModeId mode);

// The identity a monitor's EDID block gives. Product code and serial are
// the block's little-endian numbers.
struct EdidIdentity {
  std::string manufacturer;  // three letters, "DEL"
  std::uint16_t product = 0;
  std::uint32_t serial = 0;
  // The monitor name descriptor's text, trimmed; none when there is none.
  std::optional<std::string> monitor_name;
  // The largest image size, bytes 21 and 22; 0 when undefined (a projector).
  std::uint8_t width_cm = 0;
  std::uint8_t height_cm = 0;
};

// The base block's identity; none unless it is at least 128 bytes starting
// with the EDID header.
std::optional<EdidIdentity> read_edid(std::string_view bytes);
// Whether the base block's 128 bytes sum to 0 modulo 256; false when shorter.
bool edid_checksum_ok(std::string_view bytes);

// A RandR 1.4 provider (a graphics driver's view of its device) and the
// outputs it drives.
struct Provider {
  std::string name;
  std::vector<OutputId> outputs;
};

// A connection to one X server's RandR, used by one thread at a time.
class RandrScreen {
 public:
  // None without a display, a server, or RandR 1.2.
  static std::optional<RandrScreen> connect(const Env& env);

  // Everything at once; fails when the server stops answering.
  base::Result<Layout> read_layout();
  // The server's providers; none before RandR 1.4 or on a refused request.
  std::vector<Provider> read_providers();
  // `crtc` switched to `mode` at its place, rotation and outputs, the screen
  // grown first for a larger mode and shrunk afterwards for a smaller one;
  // fails when the server refuses or the CRTC reads back otherwise.
  base::Status set_crtc_mode(CrtcId crtc, ModeId mode);

 private:
  explicit RandrScreen(X11Connection x) : x_(std::move(x)) {}
  base::Status set_screen_size(const ScreenSize& size);
  X11Connection x_;
  bool current_resources_ = false;  // RandR 1.3: the resources without a new probe
};

}  // namespace os::display
