#pragma once
// What clipboard history needs of the application it runs in: its
// identifier (for the local data folder), events to windows, the tray
// icon's tooltip and the blocking pool; and the tray's recording item.
// The application implements both over its shell.
#include <functional>
#include <string>
#include <string_view>

namespace clipboard_history {

class ClipboardHistoryHost {
 public:
  virtual ~ClipboardHistoryHost() = default;
  // The application's identifier; its local data folder is named after it.
  virtual std::string identifier() const = 0;
  // Sends an event to the windows labelled `label`; a window that is not
  // open is no error.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // Sets the tooltip of the tray icon "main-tray", when there is one.
  virtual void set_tray_tooltip(std::string_view tooltip) = 0;
  // Runs `job` on the blocking pool; nobody waits for it.
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

// The tray's check item "clipboard-toggle". Failures are the item's own.
class ClipboardTrayItem {
 public:
  virtual ~ClipboardTrayItem() = default;
  virtual void set_checked(bool checked) = 0;
  virtual void set_text(std::string text) = 0;
};

}  // namespace clipboard_history
