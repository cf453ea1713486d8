/*
 * Keeps the user's chosen output folder in a small JSON file and works out a default when asked.
 * Saving checks the folder, then writes its display form; reading resolves the stored text and
 * applies the width check again, so a folder that has since vanished or become too wide counts as
 * none. The default is created on disk but not stored as the setting.
 */
#include "native_runtime/core/data_folder/output_root.h"

#include <sys/stat.h>

#include <system_error>

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::core::data_folder {

namespace fs = std::filesystem;

namespace {

// The root or the home folder (or a folder above it) as output root would let
// every tool write into the shell's start files and keys.
bool too_wide(const os::Env& env, const fs::path& canonical) {
  if (canonical == "/") return true;
  auto home = env.home_dir();
  // Without a known home folder, only the root counts as too wide.
  if (!home) return false;
  auto canonical_home = canonicalize(*home);
  const fs::path& home_path = canonical_home ? *canonical_home : *home;
  // The candidate is tested as a prefix of the home folder, not the other way round. With home
  // "/home/u", both "/home" and "/home/u" are too wide, while "/home/u/Results" passes.
  return payload::path_starts_with(home_path.native(), canonical.native(), payload::PathStyle::Posix);
}

}  // namespace

base::Result<fs::path> output_location_path(const os::Env& env) {
  auto data = product_data_dir(env);
  if (!data) return base::fail(data.error());
  return *data / kOutputLocationFileName;
}

std::optional<fs::path> get_output_root(os::Env& env) {
  auto file = output_location_path(env);
  if (!file) return std::nullopt;
  auto text = env.read_file(*file);
  if (!text) return std::nullopt;
  auto config = payload::from_text<OutputRootConfig>(*text);
  if (!config || !config->output_root) return std::nullopt;
  // The file holds display text written earlier, so it is resolved anew: the folder may have been
  // moved, removed or replaced by a link since.
  auto canonical = canonicalize(*config->output_root);
  if (!canonical || too_wide(env, *canonical)) return std::nullopt;
  return *canonical;
}

base::Result<std::optional<std::string>> get_output_root_display(os::Env& env) {
  auto root = get_output_root(env);
  if (!root) return std::optional<std::string>{};
  return std::optional<std::string>{display_path_string(*root)};
}

base::Status set_output_root(os::Env& env, std::string_view caller_window_label,
                             const std::optional<std::string>& output_dir) {
  // A program-wide setting that widens the path gate: only the main page sets it.
  if (caller_window_label != "main") return base::fail("window:main-only");

  // Left empty for none or blank text, and still written below: clearing replaces the stored
  // folder with none and leaves the file in place.
  OutputRootConfig config;
  // Trimming only decides whether the text is blank. The untrimmed text is what gets resolved, so
  // spaces that belong to a folder name survive.
  if (output_dir && !base::trim_unicode(*output_dir).empty()) {
    const std::string& text = *output_dir;
    if (text.find('\0') != std::string::npos) return base::fail("Invalid output folder");
    auto canonical = canonicalize(text);
    if (!canonical) return base::fail("Cannot access output folder: " + canonical.error());
    struct stat info;
    // The stat() result is tested first, as `info` is not filled in when the call fails.
    if (::stat(canonical->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return base::fail("Output location must be a folder");
    if (too_wide(env, *canonical)) return base::fail("Invalid output folder");
    config.output_root = display_path_string(*canonical);
  }

  auto file = output_location_path(env);
  if (!file) return base::fail(file.error());
  const fs::path parent = file->parent_path();
  if (parent.empty()) return base::fail("Invalid AppData folder");
  // The product data folder may not exist before the first save, and the file replacement needs
  // it. The checks above have all passed by now, so a refused folder leaves the stored setting
  // untouched.
  if (auto made = env.create_directories(parent); !made)
    return base::fail("Cannot create settings folder: " + made.error().text());

  const std::string content = payload::to_json(config);
  // Replaced through a temporary sibling, so the gate never reads a torn file.
  if (auto written = os::replace_file_atomically(env, *file, content); !written)
    return base::fail("Cannot save output location: " + written.error().text());
  return base::ok();
}

base::Result<std::string> get_default_output_root(os::Env& env) {
  auto base_folder = env.downloads_dir();
  if (!base_folder) base_folder = env.documents_dir();
  if (!base_folder) return base::fail("Cannot find a default output folder");
  const fs::path folder = *base_folder / kProductFolderName;
  std::error_code error;
  // A folder that is already there is no error here, so repeated calls give the same answer.
  fs::create_directories(folder, error);
  if (error) return base::fail("Cannot create default output folder: " + base::os_error_text(error.value()));
  // Comes after the creation, because resolving needs an existing path.
  auto canonical = canonicalize(folder);
  if (!canonical) return base::fail("Cannot access default output folder: " + canonical.error());
  return display_path_string(*canonical);
}

}  // namespace native_runtime::core::data_folder
