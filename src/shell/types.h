#pragma once
// Plain records the shell exchanges with the program: sizes, monitors,
// window and run events, and hot keys.
#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "base/window_state.h"

namespace shell {

// Sizes and positions in the shell's logical pixels (physical / scale).
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

using base::PhysicalPoint;
using base::PhysicalRect;
using base::PhysicalSize;

struct Monitor {
  std::string name;
  PhysicalRect bounds;     // physical pixels
  PhysicalRect work_area;  // physical pixels, without panels and docks
  double scale_factor = 1.0;
};

// How a platform window stands, as chrome that follows it sees it, and what
// happened to it, for the hooks on it.
using NativeWindowState = base::WindowState;
using NativeEventKind = base::WindowChange;

// A close request that the window-event handler may prevent.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// QuitRequested: the user pressed the desktop's quit keys (Ctrl+Q) in the window.
enum class WindowEventKind { CloseRequested, Resized, Moved, ScaleFactorChanged, Focused, Destroyed, QuitRequested };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  CloseRequest* close = nullptr;  // CloseRequested only
  std::uint32_t width = 0;        // Resized: physical inner size
  std::uint32_t height = 0;
  double scale_factor = 1.0;      // ScaleFactorChanged
  bool focused = false;           // Focused
};

// An exit request: carries the requested code and lets the handler hold the
// exit back.
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  std::optional<int> code() const { return code_; }
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  ExitRequest* exit_request = nullptr;  // ExitRequested only
};

// A global hot key: X11 modifier bits and a key symbol.
struct Hotkey {
  static constexpr std::uint32_t kShift = 1u << 0;
  static constexpr std::uint32_t kControl = 1u << 2;
  static constexpr std::uint32_t kAlt = 1u << 3;    // Mod1
  static constexpr std::uint32_t kSuper = 1u << 6;  // Mod4
  std::uint32_t modifiers = 0;
  std::uint32_t keysym = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

enum class HotkeyState { Pressed, Released };

}  // namespace shell
