/*
 * Reads and writes the search settings as JSON. Loading runs from the path through a link check, a
 * size-limited read, the parser and the root checks, and the first step that fails ends it with
 * default settings. Saving finishes the JSON text before it touches the target, then hands it to
 * write_file_replacing, which swaps a complete temporary file into place. Both directions share
 * the path helper, the link check and the field tables, so a change to one of these affects
 * loading and saving alike.
 */
#include "native_runtime/file_search/settings.h"

#include <span>

#include "base/text_checks.h"
#include "native_runtime/file_search/index/index_roots.h"
#include "os/env.h"
#include "os/random.h"
#include "payload/read.h"
#include "payload/write.h"

namespace payload {

template <>
struct RecordTraits<native_runtime::file_search::SavedAnchor> {
  using SavedAnchor = native_runtime::file_search::SavedAnchor;
  static constexpr std::string_view name = "SavedAnchor";
  static constexpr auto fields =
      std::tuple{field("monitor", &SavedAnchor::monitor), field("x", &SavedAnchor::x), field("y", &SavedAnchor::y)};
};

// The quoted keys are the file format: a member may be renamed freely, but changing a key such as
// "legacyRoots" cuts off values already saved under it.
template <>
struct RecordTraits<native_runtime::file_search::FileSearchSettings> {
  using Settings = native_runtime::file_search::FileSearchSettings;
  static constexpr std::string_view name = "FileSearchSettings";
  static constexpr auto fields =
      std::tuple{defaulted("enabled", &Settings::enabled),           defaulted("anchor", &Settings::anchor),
                 defaulted("roots", &Settings::roots),               defaulted("acceleration", &Settings::acceleration),
                 defaulted("automatic", &Settings::automatic),       defaulted("legacyRoots", &Settings::legacy_roots)};
};

}  // namespace payload

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

const std::string kStorage = "file-search:storage";

// The length limit counts bytes, not characters, and is tested first so that overlong text never
// reaches the path resolver.
bool root_passes(std::string_view root, bool check_controls) {
  if (root.size() > kMaxRootTextBytes) return false;
  if (check_controls && base::holds_control_character(root)) return false;
  return resolve_user_path(root).has_value();
}

// Each list is kept or dropped as a whole: one bad root clears them all. With `automatic` off, 33
// roots exceed the limit of 32 and are cleared; with it on, the same 33 pass the count check.
// Legacy roots are judged separately, skip the control-character test and become absent rather
// than empty.
void check_roots(FileSearchSettings& settings) {
  const std::size_t most = settings.automatic ? kMaxAutomaticRoots : kMaxConfiguredRoots;
  bool keep = settings.roots.size() <= most;
  for (const auto& root : settings.roots) keep = keep && root_passes(root, true);
  if (!keep) settings.roots.clear();
  if (settings.legacy_roots) {
    bool keep_legacy = settings.legacy_roots->size() <= kMaxLegacyRoots;
    for (const auto& root : *settings.legacy_roots) keep_legacy = keep_legacy && root_passes(root, false);
    if (!keep_legacy) settings.legacy_roots.reset();
  }
}

// Not following links makes a link show up as itself, whatever it points to. A path without file
// information gives false, so a first save, with no file there yet, is not refused.
bool is_directory_or_link(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::No);
  return info && (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink);
}

}  // namespace

base::Result<fs::path> file_search_settings_path(const base::Result<fs::path>& data_dir) {
  if (!data_dir) return base::fail(kStorage);
  return *data_dir / kSettingsFileName;
}

base::Result<FileSearchSettings> parse_file_search_settings(std::string_view text) {
  // Empty or all-blank text gives npos, which must be ruled out before `text[first]` is read.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return base::fail("not a settings object");
  auto settings = payload::from_text<FileSearchSettings>(text);
  if (!settings) return settings;
  check_roots(*settings);
  return settings;
}

std::string serialize_file_search_settings(const FileSearchSettings& settings) { return payload::to_json(settings); }

FileSearchSettings load_file_search_settings(os::Env& env, const base::Result<fs::path>& data_dir) {
  auto path = file_search_settings_path(data_dir);
  if (!path) return {};
  if (is_directory_or_link(env, *path)) return {};
  // One byte more than the limit tells an oversized file: EFBIG.
  auto text = env.read_file(*path, kMaxSettingsBytes, os::Follow::No);
  if (!text) return {};
  auto settings = parse_file_search_settings(*text);
  return settings ? std::move(*settings) : FileSearchSettings{};
}

base::Status write_file_replacing(os::Env& env, const fs::path& temporary, std::string_view bytes,
                                  const fs::path& target) {
  // Mode 0600 lets only the owner read and write the file.
  auto file = env.create_file(temporary, 0600);
  // Whatever is at the name already is not ours to remove.
  if (!file) return base::fail(kStorage);
  // A write may take only part of the bytes: if 4 of 10 are written, the next round starts at the
  // remaining 6. Zero bytes written counts as failure, since the loop would otherwise never end.
  auto written_out = [&]() -> bool {
    while (!bytes.empty()) {
      auto written = (*file)->write_some(bytes);
      if (!written || *written == 0) return false;
      bytes.remove_prefix(*written);
    }
    // The data is flushed before the rename, so that the target name is not given to contents that
    // a crash could still lose.
    return (*file)->sync().has_value();
  }();
  // Closing happens even after a failed write, so the file is no longer open when it is renamed or
  // removed.
  const bool closed = (*file)->close().has_value();
  if (!written_out || !closed || !env.rename(temporary, target)) {
    base::ignore_result(env.remove(temporary), "cleanup; the failure is returned");
    return base::fail(kStorage);
  }
  base::ignore_result(env.sync_directory(target.parent_path()),
                      "the file is already in place; a failed directory sync only weakens durability");
  return {};
}

base::Status save_file_search_settings(os::Env& env, const base::Result<fs::path>& data_dir,
                                       const FileSearchSettings& settings) {
  auto path = file_search_settings_path(data_dir);
  if (!path) return base::fail(std::move(path.error()));
  if (path->has_parent_path() && !env.create_directories(path->parent_path())) return base::fail(kStorage);
  const std::string text = serialize_file_search_settings(settings);
  if (is_directory_or_link(env, *path)) return base::fail(kStorage);
  auto suffix = os::random_hex(16);
  if (!suffix) return base::fail(kStorage);
  fs::path temporary = *path;
  // Only the extension changes, giving "file-search-settings.<hex>.tmp" in the same folder, which
  // keeps the rename within one directory.
  temporary.replace_extension("." + *suffix + ".tmp");
  return write_file_replacing(env, temporary, text, *path);
}

}  // namespace native_runtime::file_search
