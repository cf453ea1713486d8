#pragma once
// Change notifications on Linux (inotify): a recursive watch is one watch per
// folder, placed while the tree is walked and for every folder that appears
// later, never through a symbolic link and never into another mount. The
// watcher's own thread turns the kernel's events into WatchEvents and hands
// them to the handler: a pair of moves with one cookie becomes one rename
// with the old path first, a lone move out a rename-from, and a lost queue an
// event with the rescan flag. Opens, reads and closes without a write are not
// asked for, so access events never arrive.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/env.h"

namespace os {

enum class WatchChange { Create, Modify, Remove, Rename, RenameFrom, Other };

struct WatchEvent {
  WatchChange change = WatchChange::Other;
  std::vector<std::string> paths;  // full paths; a rename lists the old one first
  bool access = false;             // a file was only opened, read or closed
  bool rescan = false;             // the kernel lost events; paths may be empty
};

struct WatchError {
  std::string text;
};

using WatchItem = std::variant<WatchEvent, WatchError>;
// Called on the watcher's thread, one item at a time.
using WatchHandler = std::function<void(WatchItem)>;

class Watcher {
 public:
  // The inotify instance and the thread; the system's error when either fails.
  static OsResult<std::unique_ptr<Watcher>> create(WatchHandler handler);
  // Stops the thread; no call of the handler follows.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the folder and every folder below it on the same mount, and
  // gives how many folders below it were skipped: those not ours to read
  // (EACCES) or gone meanwhile, here and when they appear later. The root
  // fails only when it cannot be watched itself or the kernel refuses more
  // watches (ENOSPC at the watch limit); its watches are then removed again.
  OsResult<std::size_t> watch_recursive(std::string_view root);
  // Removes every watch of the root; ENOENT when it has none.
  OsStatus unwatch(std::string_view root);
  // How many folders are watched.
  std::size_t watch_count() const;

  struct State;

 private:
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace os
