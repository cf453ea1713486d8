#pragma once
// The user's search settings, kept in "file-search-settings.json" in the
// application data folder: read once at set-up (every fault gives the
// defaults) and replaced as a whole after each change through a fresh
// temporary sibling, so a failed save leaves the old file in place.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

inline constexpr std::string_view kSettingsFileName = "file-search-settings.json";
inline constexpr std::size_t kMaxSettingsBytes = 2097152;
inline constexpr std::size_t kMaxAutomaticRoots = 256;
inline constexpr std::size_t kMaxConfiguredRoots = 32;
inline constexpr std::size_t kMaxLegacyRoots = 32;

// Where the user left the bar: a monitor's name and fractions of its work area.
struct SavedAnchor {
  std::string monitor;
  double x = 0;
  double y = 0;
  bool operator==(const SavedAnchor&) const = default;
};

// Members in the order they are written.
struct FileSearchSettings {
  bool enabled = false;
  std::optional<SavedAnchor> anchor;
  std::vector<std::string> roots;
  bool acceleration = false;
  bool automatic = false;
  std::optional<std::vector<std::string>> legacy_roots;
  bool operator==(const FileSearchSettings&) const = default;
};

// `data_dir` + "file-search-settings.json"; "file-search:storage" without one.
base::Result<std::filesystem::path> file_search_settings_path(const base::Result<std::filesystem::path>& data_dir);

// The settings of a file's text, after the root checks; an error for a text
// that is no settings object (the caller then uses the defaults).
base::Result<FileSearchSettings> parse_file_search_settings(std::string_view text);
// Compact JSON, members in declared order, "anchor" and "legacyRoots" always
// written (null when none), floats in their shortest form.
std::string serialize_file_search_settings(const FileSearchSettings& settings);

// Never fails: a missing, linked, oversized or malformed file gives the defaults.
FileSearchSettings load_file_search_settings(os::Env& env, const base::Result<std::filesystem::path>& data_dir);
// "file-search:storage" for every failure; the temporary file is removed then.
base::Status save_file_search_settings(os::Env& env, const base::Result<std::filesystem::path>& data_dir,
                                       const FileSearchSettings& settings);
// Creates `temporary` (never over anything), writes and flushes `bytes`, and
// renames it over `target`. "file-search:storage"; a temporary file it
// created is removed again after a failure.
base::Status write_file_replacing(os::Env& env, const std::filesystem::path& temporary, std::string_view bytes,
                                  const std::filesystem::path& target);

}  // namespace native_runtime::file_search
