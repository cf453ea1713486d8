#pragma once
// The default window icon: a PNG built into the executable, as RGBA. A copy
// of the executable on its own still has its window and tray icon.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app::context {

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The PNG bytes of the icon resource in the executable.
std::span<const std::uint8_t> embedded_icon_png();

// Decodes PNG bytes to RGBA; `source` names them in errors.
base::Result<WindowIcon> decode_png_icon(std::span<const std::uint8_t> png, std::string_view source);
// Decodes a PNG file to RGBA.
base::Result<WindowIcon> read_png_icon(const std::filesystem::path& file);

// The icon, or nothing after logging the warning
// "failed to load the default window icon from the application icon resource: <error>".
// Without a file: the icon resource of the executable.
std::optional<WindowIcon> load_default_window_icon();
std::optional<WindowIcon> load_default_window_icon(const std::filesystem::path& file);

}  // namespace app::context
