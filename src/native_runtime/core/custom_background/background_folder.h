#pragma once
// What the custom background feature needs from the shell, handed in by the
// command layer: the shell's application data folder and a way to send an
// event to every window.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace native_runtime::core::custom_background {

inline constexpr std::string_view kBackgroundFolderName = "custom-background";
inline constexpr std::string_view kLogTarget = "plovarix_desktop_lib::native_runtime::core_runtime::background";

struct BackgroundHost {
  std::function<base::Result<std::filesystem::path>()> app_data_dir;
  // Sends `payload_json` as event `event` to every window.
  std::function<base::Status(std::string_view event, std::string_view payload_json)> emit;
};

// <application data folder>/custom-background, not created here;
// "Cannot find application data folder: " + the shell's text.
base::Result<std::filesystem::path> resolve_background_folder(const BackgroundHost& host);

}  // namespace native_runtime::core::custom_background
