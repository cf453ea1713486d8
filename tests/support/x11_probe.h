#pragma once
// Looks at an X11 display from the outside, the way a user or a window
// manager would: windows by title, mapping, focus, decoration hints, close
// requests and screenshots.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace test_support {

// What the screen shows over a window's area: 0xRRGGBB per pixel, row by row.
struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * width + x]; }
};

struct X11WindowInfo {
  std::uint64_t id = 0;
  std::string title;
  bool viewable = false;
  int x = 0;  // relative to the root window
  int y = 0;
  int width = 0;
  int height = 0;
};

class X11Probe {
 public:
  static base::Result<X11Probe> open(const std::string& display);
  X11Probe(X11Probe&& other) noexcept;
  X11Probe& operator=(X11Probe&&) = delete;
  ~X11Probe();

  std::uint64_t root() const;
  // Client windows whose title is `title`, at any depth below the root.
  std::vector<std::uint64_t> windows_titled(const std::string& title) const;
  // The viewable windows right below the root (without a window manager,
  // every mapped top-level window).
  std::vector<X11WindowInfo> viewable_top_levels() const;
  // Gives the window the keyboard focus (no window manager needed).
  void focus(std::uint64_t window) const;
  // Waits until exactly one such window exists (and, when asked, is viewable).
  std::optional<std::uint64_t> wait_for_window(const std::string& title, bool viewable, int timeout_ms) const;
  std::optional<X11WindowInfo> info(std::uint64_t window) const;
  bool wait_viewable(std::uint64_t window, bool viewable, int timeout_ms) const;
  // The window holding the input focus (or its top-level ancestor below the root).
  std::uint64_t focused_top_level() const;
  // From _MOTIF_WM_HINTS: none when the window sets no decoration hint.
  std::optional<bool> decorated(std::uint64_t window) const;
  // Width and height of the first image of _NET_WM_ICON; none without one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> icon_size(std::uint64_t window) const;
  // What a window manager sends when the user closes a window.
  void request_close(std::uint64_t window) const;
  // Writes what the window shows as a PNG.
  base::Status save_png(std::uint64_t window, const std::filesystem::path& file) const;
  // The screen's pixels over the window (the root: the whole screen).
  std::optional<ScreenPicture> picture(std::uint64_t window) const;
  // How many distinct colours the window shows (a page that painted has many).
  std::size_t distinct_colours(std::uint64_t window) const;

 private:
  explicit X11Probe(void* display) : display_(display) {}
  void* display_ = nullptr;
};

}  // namespace test_support
