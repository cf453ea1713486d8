// Displays and modes from a RandR layout.
#include <cstdio>
#include <map>
#include <tuple>

#include "native_runtime/system_settings/display/display.h"

namespace native_runtime::system_settings {
namespace {

namespace xd = os::display;

// UTF-8 bytes of the middle dot, written as escapes so the result does not depend on the source
// encoding.
constexpr char kNameSeparator[] = " \xC2\xB7 ";  // space, middle dot, space

// Manufacturer, product as four hex digits and serial as eight: "ABC", 0x12AB and 1 give
// "ABC-12AB-00000001". snprintf keeps the text within the buffer.
std::string monitor_identity(const xd::EdidIdentity& edid) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%04X-%08X", edid.manufacturer.c_str(), unsigned{edid.product},
                static_cast<unsigned>(edid.serial));
  return text;
}

}  // namespace

// Drops the mode's id, so two server modes with equal size and refresh_hz compare equal here.
Mode mode_key(const xd::Mode& mode) { return Mode{mode.width, mode.height, xd::refresh_hz(mode)}; }

std::vector<DisplayRecord> enumerate_displays(const xd::Layout& layout) {
  std::vector<DisplayRecord> out;
  for (std::size_t i = 0; i < layout.outputs.size(); ++i) {
    const auto& output = layout.outputs[i];
    // A crtc of 0 is RandR's None: the output is plugged in but shows nothing.
    if (output.connection != xd::Connection::Connected || output.crtc == 0) continue;
    const xd::Crtc* crtc = layout.crtc(output.crtc);
    // A CRTC of its own, showing a mode the layout knows.
    if (!crtc || crtc->outputs.size() != 1 || crtc->outputs[0] != output.id) continue;
    const xd::Mode* current = layout.mode(crtc->mode);
    if (!current) continue;
    std::optional<xd::EdidIdentity> edid;
    if (output.edid) edid = xd::read_edid(*output.edid);
    DisplayRecord record;
    // The connector name keeps two monitors with the same EDID apart. Without a readable EDID it
    // stands on both sides, as in "DP-1|DP-1".
    record.id = output.name + "|" + (edid ? monitor_identity(*edid) : output.name);
    const std::string label = edid && edid->monitor_name ? *edid->monitor_name : output.name;
    // The number is the output's place in the whole layout, skipped outputs included, so active
    // outputs at indexes 0 and 2 are numbered 1 and 3.
    record.name = std::to_string(i + 1) + kNameSeparator + label;
    record.output = output.id;
    record.crtc = crtc->id;
    record.current_mode = current->id;
    record.current = mode_key(*current);
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<DisplayMode> list_display_modes(const xd::Layout& layout, const DisplayRecord& display) {
  const xd::Output* output = nullptr;
  for (const auto& o : layout.outputs) {
    if (o.id == display.output) output = &o;
  }
  if (!output) return {};
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, DisplayMode> keyed;
  for (xd::ModeId id : output->modes) {
    const xd::Mode* mode = layout.mode(id);
    if (!mode) continue;
    const Mode key = mode_key(*mode);
    // A rate of 0 or 1 is not offered as a choice.
    if (key.hz <= 1) continue;
    // The map sorts by width, height and rate and merges equal keys. If two ids both come to
    // 1920x1080 at 60, the one listed later is kept.
    keyed[{key.width, key.height, key.hz}] = DisplayMode{key, id};
  }
  std::vector<DisplayMode> out;
  out.reserve(keyed.size());
  for (auto& [key, mode] : keyed) out.push_back(mode);
  return out;
}

// Reads the server once, so the displays and their modes come from the same layout. No connection
// or no layout gives an empty list.
std::vector<DisplayInfo> read_displays(const os::Env& env) {
  auto screen = xd::RandrScreen::connect(env);
  if (!screen) return {};
  auto layout = screen->read_layout();
  if (!layout) return {};
  std::vector<DisplayInfo> out;
  for (const auto& display : enumerate_displays(*layout)) {
    DisplayInfo info{display.id, display.name, display.current, {}};
    for (const auto& mode : list_display_modes(*layout, display)) info.modes.push_back(mode.mode);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace native_runtime::system_settings
