// Tray icons of the headless backend: their options are kept, and a test
// plays the user's menu choices and clicks.
#include "shell/headless/internal.h"

namespace shell::headless_detail {

base::Status HeadlessTray::set_menu(std::shared_ptr<Menu> menu) {
  std::lock_guard lock(mutex_);
  options_.menu = std::move(menu);
  return base::ok();
}

std::shared_ptr<Menu> HeadlessTray::menu() const {
  std::lock_guard lock(mutex_);
  return options_.menu;
}

base::Status HeadlessTray::set_tooltip(std::optional<std::string> tooltip) {
  std::lock_guard lock(mutex_);
  options_.tooltip = std::move(tooltip);
  return base::ok();
}

// Returns a copy taken under the mutex, so callers can search the menu and run the handlers
// afterwards without holding the tray's lock.
TrayIconOptions HeadlessTray::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

}  // namespace shell::headless_detail

namespace shell {

using headless_detail::HeadlessTray;
using headless_detail::on_loop;

base::Status HeadlessApp::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  // The cast is unchecked and relies on the list holding HeadlessTray objects, as add_tray_icon
  // puts there. A null lookup stays null through it.
  auto tray = std::static_pointer_cast<HeadlessTray>(tray_by_id(tray_id));
  if (!tray) return base::fail("no tray icon `" + tray_id + "`");
  auto options = tray->options();
  // An unknown item is refused here, before any work is handed to the loop, so the caller learns
  // of it from the returned status.
  if (!options.menu || !options.menu->find(item_id)) return base::fail("no menu item `" + item_id + "`");
  // The task carries its own copy of the options: a handler or menu replaced after this point does
  // not affect a choice already made. A tray without a handler still reports success.
  on_loop(*this, [this, options, item_id] {
    if (options.on_menu_event) options.on_menu_event(*this, item_id);
  });
  return base::ok();
}

base::Status HeadlessApp::click_tray_icon(const std::string& tray_id, TrayIconEvent event) {
  auto tray = std::static_pointer_cast<HeadlessTray>(tray_by_id(tray_id));
  if (!tray) return base::fail("no tray icon `" + tray_id + "`");
  auto options = tray->options();
  on_loop(*this, [this, options, event] {
    if (options.on_icon_event) options.on_icon_event(*this, event);
  });
  return base::ok();
}

base::Status HeadlessApp::set_tray_reachable(const std::string& tray_id, bool reachable) {
  auto tray = std::static_pointer_cast<HeadlessTray>(tray_by_id(tray_id));
  if (!tray) return base::fail("no tray icon `" + tray_id + "`");
  tray->set_reachable(reachable);
  return base::ok();
}

base::Result<std::shared_ptr<TrayIcon>> HeadlessApp::add_tray_icon(TrayIconOptions options) {
  // One lock covers both the search for a duplicate and the insertion. Released in between, it
  // would let two threads add the same id.
  std::lock_guard lock(impl_->mutex);
  for (const auto& tray : impl_->trays) {
    if (tray->id() == options.id) return base::fail("a tray icon `" + options.id + "` already exists");
  }
  auto tray = std::make_shared<HeadlessTray>(std::move(options));
  impl_->trays.push_back(tray);
  return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> HeadlessApp::tray_by_id(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& tray : impl_->trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

}  // namespace shell
