#pragma once
// Tray icons: an image, a menu model and the two handlers (menu choices and
// clicks on the icon).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/menu.h"

namespace shell {

class AppHandle;

struct Image {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

using TrayMenuHandler = std::function<void(AppHandle&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(AppHandle&, const TrayIconEvent&)>;

struct TrayIconOptions {
  std::string id;
  std::optional<Image> icon;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Replaces the whole menu; the old menu's items are no longer shown.
  virtual base::Status set_menu(std::shared_ptr<Menu> menu) = 0;
  virtual std::shared_ptr<Menu> menu() const = 0;
  virtual base::Status set_tooltip(std::optional<std::string> tooltip) = 0;
  // Whether a notification area shows the icon now, so that the user can
  // reach its menu. Any thread.
  virtual bool reachable() const { return true; }
};

}  // namespace shell
