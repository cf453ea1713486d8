/*
 * Holds menu items whose text, check mark and enabled flag are guarded by a mutex in each item. A
 * setter writes its field under the lock, lets the lock go and then runs changed(), which passes a
 * snapshot to the subscribed observers.
 */
#include "shell/menu.h"

namespace shell {

MenuItem::MenuItem(std::string id, MenuItemKind kind, MenuItemState state)
    : id_(std::move(id)), kind_(kind), state_(std::move(state)) {
  // A plain item starts unchecked whatever the caller passed, and set_checked refuses it later, so
  // its mark stays false.
  if (kind_ == MenuItemKind::Plain) state_.checked = false;
}

MenuItemState MenuItem::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

base::Status MenuItem::set_text(std::string text) {
  {
    std::lock_guard lock(mutex_);
    state_.text = std::move(text);
  }
  // Must come after the block above: changed() takes the same non-recursive mutex and would
  // deadlock if it were still held.
  changed();
  return base::ok();
}

base::Status MenuItem::set_checked(bool checked) {
  if (kind_ != MenuItemKind::Check) return base::fail("menu item `" + id_ + "` is not a check item");
  {
    std::lock_guard lock(mutex_);
    state_.checked = checked;
  }
  changed();
  return base::ok();
}

base::Status MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    state_.enabled = enabled;
  }
  changed();
  return base::ok();
}

std::uint64_t MenuItem::subscribe(Observer observer) {
  std::lock_guard lock(mutex_);
  const auto token = next_token_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void MenuItem::unsubscribe(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

void MenuItem::changed() {
  MenuItemState now;
  // State and observers are copied under the lock and the copies called without it, so an observer
  // may call state(), subscribe or unsubscribe on this item.
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    now = state_;
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(now);
}

std::shared_ptr<MenuItem> make_plain_item(std::string id, std::string text, bool enabled) {
  return std::make_shared<MenuItem>(std::move(id), MenuItemKind::Plain, MenuItemState{std::move(text), false, enabled});
}

std::shared_ptr<MenuItem> make_check_item(std::string id, std::string text, bool checked, bool enabled) {
  return std::make_shared<MenuItem>(std::move(id), MenuItemKind::Check,
                                    MenuItemState{std::move(text), checked, enabled});
}

// The first match in menu order wins; an unknown id gives null.
std::shared_ptr<MenuItem> Menu::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item->id() == id) return item;
  }
  return nullptr;
}

}  // namespace shell
