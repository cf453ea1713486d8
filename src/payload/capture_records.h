#pragma once
// Result records of the capture layout, the display list and the runtime
// extraction progress.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

// Physical pixels.
using Rect = base::PhysicalRect;

// A run-time object value: printed with its keys in ascending byte order.
Json rect_to_json(const Rect& rect);
// {"bounds", "monitors", "windows"}
Json capture_layout_to_json(const Rect& bounds, const std::vector<Rect>& windows, const std::vector<Rect>& monitors);

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hz = 0;
  auto operator<=>(const DisplayMode&) const = default;
};

template <>
struct RecordTraits<DisplayMode> {
  static constexpr std::string_view name = "Mode";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("width", &DisplayMode::width), field("height", &DisplayMode::height),
                                            field("hz", &DisplayMode::hz)};
};

struct DisplayEntry {
  std::string id;
  std::string name;
  DisplayMode current;
  std::vector<DisplayMode> modes;
};

template <>
struct RecordTraits<DisplayEntry> {
  static constexpr std::string_view name = "DisplayEntry";
  static constexpr auto fields = std::tuple{field("id", &DisplayEntry::id), field("name", &DisplayEntry::name),
                                            field("current", &DisplayEntry::current),
                                            field("modes", &DisplayEntry::modes)};
};

// One mode as the display enumeration reports it.
struct EnumeratedMode {
  DisplayMode mode;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t orientation = 0;
};

struct EnumeratedDisplay {
  std::string id;
  std::string name;
  DisplayMode current;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t orientation = 0;
  std::string device_name;  // under which its modes are enumerated
};

// Mode number `index` of a device, or none past the last one.
using ModeEnumerator = std::function<std::optional<EnumeratedMode>(const std::string& device_name, std::uint32_t index)>;

// Modes with the display's colour depth and orientation and a refresh rate
// above 1, once each, ascending by width, height and refresh rate.
std::vector<DisplayMode> list_display_modes(const EnumeratedDisplay& display, const ModeEnumerator& enumerate);
std::vector<DisplayEntry> build_display_entries(const std::vector<EnumeratedDisplay>& displays,
                                                const ModeEnumerator& enumerate);

struct ExtractionProgress {
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t extracted_files = 0;
  std::uint64_t extracted_bytes = 0;
};

template <>
struct RecordTraits<ExtractionProgress> {
  static constexpr std::string_view name = "ExtractionProgress";
  static constexpr auto fields = std::tuple{field("elapsed_seconds", &ExtractionProgress::elapsed_seconds),
                                            field("extracted_files", &ExtractionProgress::extracted_files),
                                            field("extracted_bytes", &ExtractionProgress::extracted_bytes)};
};

// Appends {"elapsed_seconds","extracted_files","extracted_bytes"} to `out`.
void write_extraction_progress(std::string& out, std::uint64_t elapsed_seconds, std::uint64_t extracted_files,
                               std::uint64_t extracted_bytes);

}  // namespace payload
