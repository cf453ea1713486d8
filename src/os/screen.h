#pragma once
// The screen as the colour picker reads it: the X server's root window (every
// monitor together) over a connection of its own to the named display, so
// readers stand alone and may run on any thread. XCB reports protocol errors
// with the reply: nothing process-wide is touched and a failed request never
// ends the program.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

enum class ScreenError {
  NoScreen,       // no display, or no connection to it
  CopyFailed,     // the server refused to copy the pixels
  UnknownPixels,  // pixels in a layout this reader does not know, or too few
};

class ScreenReader {
 public:
  // `display` as DISPLAY names it; none: no display.
  static std::expected<ScreenReader, ScreenError> open(const std::optional<std::string>& display);
  ScreenReader(ScreenReader&&) noexcept;
  ScreenReader& operator=(ScreenReader&&) noexcept;
  ~ScreenReader();

  // The root window's size in physical pixels.
  std::uint32_t width() const;
  std::uint32_t height() const;

  // The block at (x, y), which must lie on the screen, as blue, green, red and
  // one unused byte per pixel, rows top to bottom.
  std::expected<std::vector<std::uint8_t>, ScreenError> read_bgrx(std::uint32_t x, std::uint32_t y,
                                                                 std::uint16_t width, std::uint16_t height) const;

 private:
  struct Connection;
  explicit ScreenReader(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace os
