#pragma once
// The clipboard's sequence number of this process: a 32-bit count of the
// CLIPBOARD owner changes that its connections have seen, which never takes
// the value 0. Every connection that hears an owner change notes it; a change
// noted twice (two connections heard it) counts once.
#include <cstdint>

namespace os::clipboard {

std::uint32_t clipboard_sequence_number();

// An owner change, by the new owner's window and the time it took the
// selection. Changes arrive in the server's order of time; one not newer
// than the last noted is the same change again.
void note_clipboard_owner_change(std::uint64_t owner, std::uint64_t selection_time);

// A change of the Wayland selection: each one the compositor announces is new.
void note_clipboard_change();

}  // namespace os::clipboard
