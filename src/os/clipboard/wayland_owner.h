#pragma once
// Internal to os/clipboard: the owning side on a Wayland desktop with data
// control. The thread "clipboard-owner" holds a data source of its own on
// the seat and writes each offered type into the pipe of whoever pastes. The
// compositor drops the source when another program copies.
#include <memory>
#include <vector>

#include "base/result.h"
#include "os/clipboard/owner.h"

namespace os::clipboard::detail {

class WaylandOwner {
 public:
  WaylandOwner(const os::Env& env, ClipboardOwnerOptions options);
  ~WaylandOwner();
  base::Status own(std::vector<OfferedTarget> targets, bool wipe_on_release);
  bool owns();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace os::clipboard::detail
