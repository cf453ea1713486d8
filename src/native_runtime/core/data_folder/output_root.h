#pragma once
// The output root: one folder the user chose for the tools' results, kept in
// "output-location.json" in the product data folder and read from disk on
// every use. It is also an allowed root of the path gate.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::data_folder {

inline constexpr std::string_view kOutputLocationFileName = "output-location.json";

// The content of "output-location.json": the folder in display form, or none.
struct OutputRootConfig {
  std::optional<std::string> output_root;
};

// The product data folder joined with "output-location.json".
base::Result<std::filesystem::path> output_location_path(const os::Env& env);

// The stored folder in canonical form; none when nothing is stored, the file
// cannot be read or parsed, or the folder no longer resolves or is the root,
// the home folder or a folder above it.
std::optional<std::filesystem::path> get_output_root(os::Env& env);

// Body of `get_output_root`: the stored folder in display form, or none.
// Never fails.
base::Result<std::optional<std::string>> get_output_root_display(os::Env& env);

// Body of `set_output_root`. Only the window "main" may change the setting
// ("window:main-only"). None or blank text clears it; otherwise the folder
// must exist ("Cannot access output folder: " + reason), be a folder ("Output
// location must be a folder") and be neither a filesystem root nor the home
// folder nor a folder above it ("Invalid output folder", also for a NUL
// character). The file is replaced atomically
// through the Env ("Cannot save output location: " + the failing step's text).
base::Status set_output_root(os::Env& env, std::string_view caller_window_label,
                             const std::optional<std::string>& output_dir);

// Body of `get_default_output_root`: Downloads (else Documents) joined with
// "PlovArix", created when missing, in display form.
base::Result<std::string> get_default_output_root(os::Env& env);

}  // namespace native_runtime::core::data_folder

template <>
struct payload::RecordTraits<native_runtime::core::data_folder::OutputRootConfig> {
  using Config = native_runtime::core::data_folder::OutputRootConfig;
  static constexpr std::string_view name = "OutputRootConfig";
  static constexpr auto fields = std::tuple{payload::field("output_root", &Config::output_root)};
};
