#pragma once
// How a platform window stands and what happened to it, shared by the shell
// and the window chrome that follows the shell's windows.
namespace base {

struct WindowState {
  bool viewable = false;   // mapped and on the screen
  bool iconic = false;     // minimised
  bool maximized = false;  // in both directions
  bool cloaked = false;    // kept on another desktop than the current one
};

enum class WindowChange {
  Changed,         // moved, resized, restacked, mapped, unmapped, or its window-manager state changed
  DesktopChanged,  // it, or the current desktop, went to another desktop
  DisplayChanged,  // the screen's size or its monitors changed
  ScaleChanged,    // its scale factor changed
  Destroyed,       // the last call a hook gets
};

}  // namespace base
