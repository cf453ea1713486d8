#pragma once
// The reading step of recording: for one accepted owner change, decides in
// one pass whether the new clipboard content is recorded, skipped or failed,
// and copies the recordable data out. Runs on the listener thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "clipboard_history/clipboard_snapshot.h"
#include "clipboard_history/settings.h"

namespace os::clipboard {
class ClipboardWatcher;
}

namespace clipboard_history {

struct ReadCaptured {
  ClipboardSnapshot snapshot;
  // The file name of the owning program's executable; none when unknown.
  std::optional<std::string> source;
};
struct ReadSkipped {};
// "clipboard:busy", "clipboard:changed", "clipboard:too-large" or
// "clipboard:read-failed".
struct ReadFailed {
  std::string code;
};
using ReadOutcome = std::variant<ReadCaptured, ReadSkipped, ReadFailed>;

// Markers first (own writes, exclusions, a password manager's hint), then
// the owner and the excluded programs, then the kind: files > PNG > bitmap
// > text, each only when its switch is on (a file list with files off is
// skipped at once); the sequence number is checked after opening and again
// after reading.
ReadOutcome read_clipboard_snapshot(os::clipboard::ClipboardWatcher& watcher, std::uint32_t accepted_sequence,
                                    const Settings& settings);

}  // namespace clipboard_history
