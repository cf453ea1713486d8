#include "os/clipboard/sequence.h"

#include <mutex>

namespace os::clipboard {
namespace {

// The one process-wide count, as the system's own clipboard keeps one.
struct Sequence {
  std::mutex mutex;
  std::uint32_t value = 1;
  std::uint64_t last_owner = 0;
  std::uint64_t last_time = 0;
  bool seen = false;
};

Sequence& sequence() {
  static Sequence state;
  return state;
}

}  // namespace

std::uint32_t clipboard_sequence_number() {
  auto& s = sequence();
  std::lock_guard lock(s.mutex);
  return s.value;
}

void note_clipboard_owner_change(std::uint64_t owner, std::uint64_t selection_time) {
  auto& s = sequence();
  std::lock_guard lock(s.mutex);
  if (s.seen) {
    // Server times are 32-bit milliseconds that wrap; compare them as such.
    const auto ahead = static_cast<std::uint32_t>(selection_time - s.last_time);
    if (ahead >= 0x8000'0000u || (ahead == 0 && owner == s.last_owner)) return;
  }
  s.seen = true;
  s.last_owner = owner;
  s.last_time = selection_time;
  if (++s.value == 0) s.value = 1;
}

void note_clipboard_change() {
  auto& s = sequence();
  std::lock_guard lock(s.mutex);
  if (++s.value == 0) s.value = 1;
}

}  // namespace os::clipboard
