/*
 * Splits names and paths into stem and extension and recognises reserved device stems; the
 * returned views point into the caller's text, which must outlive them.
 */
#include "native_runtime/office/file_names.h"

#include <array>
#include <string>

#include "base/strings.h"
#include "payload/path_rules.h"

namespace native_runtime::office {

NameParts split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = payload::last_path_component(path);
  if (!name) return std::nullopt;
  return split_file_name(*name).extension;
}

bool is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kNames = {"con", "prn", "aux", "nul"};
  const std::string lower = base::ascii_lower(stem);
  for (auto name : kNames)
    if (lower == name) return true;
  // The digit must be 1 to 9 and end the stem, so "COM1" matches while "com0" and "com10" do not.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

}  // namespace native_runtime::office
