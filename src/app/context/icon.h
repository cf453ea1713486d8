#pragma once
// The default window icon: a PNG shipped beside the executable, as RGBA.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"

namespace app::context {

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "<folder of the executable>/icons/plovarix-desktop.png".
std::filesystem::path default_window_icon_path();

// Decodes a PNG file to RGBA.
base::Result<WindowIcon> read_png_icon(const std::filesystem::path& file);

// The icon, or nothing after logging the warning
// "failed to load the default window icon from the application icon resource: <error>".
std::optional<WindowIcon> load_default_window_icon(const std::filesystem::path& file);

}  // namespace app::context
