#pragma once
// The description of a window: what the program opens at run time, and what
// the application's configuration starts with.
#include <optional>
#include <string>

#include "shell/types.h"

namespace shell {

struct WindowOptions {
  std::string label;
  // Page of the embedded front end ("index.html") or an absolute address.
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool transparent = false;
  // A transparent window whose page paints all of it when no compositor
  // can blend translucent pixels: it then takes the screen's own visual
  // (a translucent one shows black, and root captures leave it out), and
  // its page sees data-window-opaque on its root element.
  bool opaque_without_compositor = false;
  bool shadow = true;
  bool always_on_top = false;
  // How the window stands above the others on a Wayland desktop, where a
  // program can neither place its windows nor keep them on top. Cover: the
  // whole output at `position` (a layer-shell overlay where the compositor
  // offers one, else full screen on that output). Float: a layer-shell
  // surface at `position` above ordinary windows, else an ordinary window.
  // No effect under X11.
  enum class Overlay { None, Cover, Float };
  Overlay overlay = Overlay::None;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool skip_pager = false;
  bool drag_drop_enabled = true;
  bool devtools = false;
  // Folder name of the webview's storage; none: the shared one.
  std::optional<std::string> data_folder;
};

}  // namespace shell
