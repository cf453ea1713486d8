#pragma once
// The notification area's side of a tray on a private session bus: owns the
// StatusNotifierWatcher name, takes the program's registration, and reads and
// clicks the item's menu over dbusmenu, the way a panel would.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "bus_name.h"

namespace test_support {

struct TrayMenuEntry {
  int id = 0;
  std::string label;
  std::string toggle_type;  // "checkmark" for a check item, else empty
  bool enabled = true;
};

class TrayWatcher {
 public:
  // Ready once the watcher's name is owned on the bus.
  static base::Result<std::unique_ptr<TrayWatcher>> start(const std::string& bus_address);
  ~TrayWatcher();

  // The first item's owner (a unique bus name) and object path.
  struct Item {
    std::string owner;
    std::string path;
  };
  std::optional<Item> wait_registered(std::chrono::milliseconds timeout);

  // The top-level entries of the item's menu, in order.
  base::Result<std::vector<TrayMenuEntry>> menu(const Item& item) const;
  // What a panel sends when the user chooses an entry.
  base::Status click(const Item& item, int entry_id) const;

  // Called on the watcher's thread.
  void registered(const std::string& owner, const std::string& path);

 private:
  TrayWatcher() = default;
  base::Result<std::string> menu_path(const Item& item) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
  // Last: its thread, which calls registered(), stops first.
  std::unique_ptr<BusName> name_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace test_support
