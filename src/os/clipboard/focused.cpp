/*
 * Holds the one FocusedClipboard of the process and an eventfd that signals its changes to whoever
 * polls focused_change_fd.
 */
#include "os/clipboard/focused.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

#include "os/clipboard/sequence.h"
#include "os/fd.h"

namespace os::clipboard {
namespace {

struct Registry {
  // Guards `clipboard` only; the descriptor stays the same after construction and is used without
  // it.
  std::mutex mutex;
  std::shared_ptr<FocusedClipboard> clipboard;
  UniqueFd changes{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

Registry& registry() {
  static Registry state;
  return state;
}

}  // namespace

void install_focused_clipboard(std::shared_ptr<FocusedClipboard> clipboard) {
  std::lock_guard lock(registry().mutex);
  registry().clipboard = std::move(clipboard);
}

std::shared_ptr<FocusedClipboard> focused_clipboard() {
  std::lock_guard lock(registry().mutex);
  return registry().clipboard;
}

void note_focused_clipboard_change() {
  note_clipboard_change();
  // The eventfd adds up, so several changes before a read cause a single wake-up.
  const std::uint64_t one = 1;
  (void)!::write(registry().changes.get(), &one, sizeof(one));
}

int focused_change_fd() { return registry().changes.get(); }

}  // namespace os::clipboard
