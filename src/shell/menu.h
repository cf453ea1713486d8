#pragma once
// Menus as the program builds them: items with ids, texts, check marks and
// enabled flags. The model is the truth; a backend that shows a menu
// subscribes to its items and mirrors every change natively. Items are shared
// handles, safe to change from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace shell {

enum class MenuItemKind { Plain, Check };

struct MenuItemState {
  std::string text;
  bool checked = false;
  bool enabled = true;
};

class MenuItem {
 public:
  using Observer = std::function<void(const MenuItemState&)>;

  MenuItem(std::string id, MenuItemKind kind, MenuItemState state);

  const std::string& id() const { return id_; }
  MenuItemKind kind() const { return kind_; }
  MenuItemState state() const;

  base::Status set_text(std::string text);
  // Refused for a plain item.
  base::Status set_checked(bool checked);
  base::Status set_enabled(bool enabled);

  // Called after every change, on the changing thread; returns a token for
  // unsubscribe.
  std::uint64_t subscribe(Observer observer);
  void unsubscribe(std::uint64_t token);

 private:
  void changed();

  const std::string id_;
  const MenuItemKind kind_;
  mutable std::mutex mutex_;
  MenuItemState state_;
  std::uint64_t next_token_ = 1;
  std::vector<std::pair<std::uint64_t, Observer>> observers_;
};

// The shareable handle of a check item that services keep up to date.
using TrayCheckItem = std::shared_ptr<MenuItem>;

std::shared_ptr<MenuItem> make_plain_item(std::string id, std::string text, bool enabled = true);
std::shared_ptr<MenuItem> make_check_item(std::string id, std::string text, bool checked, bool enabled = true);

class Menu {
 public:
  explicit Menu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::shared_ptr<MenuItem> find(std::string_view id) const;

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace shell
