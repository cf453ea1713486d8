/*
 * Builds the capture layout as a JSON value, gathers the usable modes of displays through a
 * caller's enumerator, and writes extraction progress as JSON text.
 */
#include "payload/capture_records.h"

#include <set>

#include "payload/write.h"

namespace payload {

Json rect_to_json(const Rect& rect) {
  Json value = Json::object();
  value["x"] = rect.x;
  value["y"] = rect.y;
  value["width"] = rect.width;
  value["height"] = rect.height;
  return value;
}

Json capture_layout_to_json(const Rect& bounds, const std::vector<Rect>& windows, const std::vector<Rect>& monitors) {
  Json window_list = Json::array();
  for (const auto& r : windows) window_list.push_back(rect_to_json(r));
  Json monitor_list = Json::array();
  for (const auto& r : monitors) monitor_list.push_back(rect_to_json(r));
  Json layout = Json::object();
  layout["bounds"] = rect_to_json(bounds);
  layout["windows"] = std::move(window_list);
  layout["monitors"] = std::move(monitor_list);
  return layout;
}

std::vector<DisplayMode> list_display_modes(const EnumeratedDisplay& display, const ModeEnumerator& enumerate) {
  // The set both sorts and removes duplicates, by the member order of DisplayMode: width, height,
  // then hz.
  std::set<DisplayMode> modes;
  // Calling an empty std::function would throw, so a missing enumerator means no modes.
  if (!enumerate) return {};
  // The first none ends the loop; there is no other bound, so the enumerator has to run out. Modes
  // that do not fit are skipped with continue, since later indexes may still match.
  for (std::uint32_t index = 0;; ++index) {
    auto mode = enumerate(display.device_name, index);
    if (!mode) break;
    if (mode->bits_per_pixel != display.bits_per_pixel || mode->orientation != display.orientation) continue;
    if (mode->mode.hz <= 1) continue;
    modes.insert(mode->mode);
  }
  return {modes.begin(), modes.end()};
}

std::vector<DisplayEntry> build_display_entries(const std::vector<EnumeratedDisplay>& displays,
                                                const ModeEnumerator& enumerate) {
  std::vector<DisplayEntry> entries;
  entries.reserve(displays.size());
  // A display without a matching mode keeps its entry, with an empty list.
  for (const auto& display : displays)
    entries.push_back(DisplayEntry{display.id, display.name, display.current, list_display_modes(display, enumerate)});
  return entries;
}

void write_extraction_progress(std::string& out, std::uint64_t elapsed_seconds, std::uint64_t extracted_files,
                               std::uint64_t extracted_bytes) {
  // Filled by position: three values of one type, so their order must follow the struct's.
  write_json(out, ExtractionProgress{elapsed_seconds, extracted_files, extracted_bytes});
}

}  // namespace payload
