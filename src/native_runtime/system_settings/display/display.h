#pragma once
// The displays of the settings page and the mode preview.
//
// A display is a connected RandR output on a CRTC that drives no other
// output (two outputs on one CRTC mirror each other and are left out, as are
// outputs no CRTC drives). Its id is the output's name and the monitor's
// identity from its EDID block, its name the output's place in the server's
// list and the monitor's own name.
//
// A preview switches the display's CRTC to another mode at once and reverts
// it 15 s later on the Env's monotonic clock unless the user keeps it. A kept
// mode lasts for the session: X keeps no modes for the next one (the desktop's
// own display settings do, and those are not written here).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/system_settings/records/records.h"
#include "os/display/display.h"

namespace os {
class Env;
}

namespace native_runtime::system_settings {

struct DisplayRecord {
  std::string id;
  std::string name;
  os::display::OutputId output = 0;
  os::display::CrtcId crtc = 0;
  // The CRTC's mode as it is, even at 0 or 1 Hz.
  os::display::ModeId current_mode = 0;
  Mode current;
};

struct DisplayMode {
  Mode mode;
  os::display::ModeId id = 0;
};

// Width, height and the refresh rate rounded to whole hertz.
Mode mode_key(const os::display::Mode& mode);

// The displays of one layout, in the server's output order.
std::vector<DisplayRecord> enumerate_displays(const os::display::Layout& layout);
// A display's modes above 1 Hz, one per (width, height, hz), the last the
// server lists winning, ascending.
std::vector<DisplayMode> list_display_modes(const os::display::Layout& layout, const DisplayRecord& display);

// Every display with its modes, read from the server; none without one.
std::vector<DisplayInfo> read_displays(const os::Env& env);

inline constexpr std::size_t kMaxDisplayIdBytes = 512;
inline constexpr std::uint64_t kPreviewMs = 15000;

// The one pending preview of the process. The slot lives in shared state,
// so a revert task that wakes after the service has gone does nothing.
class DisplayPreviewSlot {
 public:
  // `env` must outlive the slot.
  explicit DisplayPreviewSlot(os::Env& env);
  // Reverts a preview still pending: a trial never outlives the program.
  ~DisplayPreviewSlot();
  DisplayPreviewSlot(const DisplayPreviewSlot&) = delete;
  DisplayPreviewSlot& operator=(const DisplayPreviewSlot&) = delete;

  // "invalid" for an id over 512 bytes or a mode the display does not
  // offer, "busy" while a preview is pending, "unavailable" for an unknown
  // display (or a broken lock), "write" when the change is refused. The
  // display's current mode succeeds without a preview.
  base::Status preview_display_mode(std::string_view display, const Mode& mode);
  // With another number than the pending preview's (or none pending):
  // success, nothing changes; `number` none finishes whichever is pending.
  // A keep before the deadline leaves the mode, anything else reverts it
  // ("write" when refused, the preview staying pending). A display gone or
  // in another mode empties the slot: "unavailable" for a keep in time.
  base::Status finish_display_preview(std::optional<std::uint64_t> number, bool keep);
  std::optional<DisplayPreviewState> read_display_preview();

 private:
  struct Shared;
  // Reverts the preview it was started for, and only that one.
  static void display_preview_revert_task(const std::weak_ptr<Shared>& slot, std::uint64_t number);
  std::shared_ptr<Shared> shared_;
};

}  // namespace native_runtime::system_settings
