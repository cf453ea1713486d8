#pragma once
// The window events that a window's own page hears: resizes (physical inner
// size), scale changes and focus changes (true when it gained the focus).
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kWindowResizedEvent = "window:resized";
inline constexpr std::string_view kWindowScaleChangedEvent = "window:scale-changed";
inline constexpr std::string_view kWindowFocusEvent = "window:focus";

inline std::string resized_payload(std::uint32_t width, std::uint32_t height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

inline std::string scale_changed_payload(int scale_factor, std::uint32_t width, std::uint32_t height) {
  return "{\"scaleFactor\":" + std::to_string(scale_factor) + ",\"size\":" + resized_payload(width, height) + "}";
}

inline std::string focus_payload(bool focused) { return focused ? "true" : "false"; }

}  // namespace shell
