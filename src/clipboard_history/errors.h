#pragma once
// The error texts of clipboard history.
#include <expected>
#include <string>
#include <string_view>

namespace clipboard_history {

inline constexpr std::string_view kTooLarge = "clipboard:too-large";
inline constexpr std::string_view kImageInvalid = "clipboard:image-invalid";
inline constexpr std::string_view kCapacity = "clipboard:capacity";
inline constexpr std::string_view kStorageFailed = "clipboard:storage-failed";
inline constexpr std::string_view kStorageBusy = "clipboard:storage-busy";
inline constexpr std::string_view kRecordDamaged = "clipboard:record-damaged";
inline constexpr std::string_view kInvalidSettings = "clipboard:invalid-settings";
inline constexpr std::string_view kKeyFailed = "clipboard:key-failed";
inline constexpr std::string_view kKeyStorage = "clipboard:key-storage";
inline constexpr std::string_view kKeyMissing = "clipboard:key-missing";
inline constexpr std::string_view kKeyInvalid = "clipboard:key-invalid";
inline constexpr std::string_view kKeyUnavailable = "clipboard:key-unavailable";
inline constexpr std::string_view kKeyMismatch = "clipboard:key-mismatch";
inline constexpr std::string_view kRestartUnavailable = "clipboard:restart-unavailable";
// The protection layer's master key, under every history key: its file is
// there but not usable (another owner, others may write it, damaged), or the
// desktop keyring holding it is locked or out of reach. Neither is the
// history's fault, so neither sets a history aside.
inline constexpr std::string_view kMasterKeyRefused = "clipboard:master-key-refused";
inline constexpr std::string_view kKeyringUnavailable = "clipboard:keyring-unavailable";
// Reading and writing the clipboard, and the recording service.
inline constexpr std::string_view kBusy = "clipboard:busy";
inline constexpr std::string_view kChanged = "clipboard:changed";
inline constexpr std::string_view kReadFailed = "clipboard:read-failed";
inline constexpr std::string_view kWriteFailed = "clipboard:write-failed";
inline constexpr std::string_view kFilesMissing = "clipboard:files-missing";
inline constexpr std::string_view kListenerFailed = "clipboard:listener-failed";
inline constexpr std::string_view kCancelled = "clipboard:cancelled";
inline constexpr std::string_view kWindowDenied = "clipboard:window-denied";
inline constexpr std::string_view kWorkerFailed = "clipboard:worker-failed";
inline constexpr std::string_view kResponseFailed = "clipboard:response-failed";
// Queries, notes, ordering and the phrase library.
inline constexpr std::string_view kNotFound = "clipboard:not-found";
inline constexpr std::string_view kInvalidQuery = "clipboard:invalid-query";
inline constexpr std::string_view kInvalidNote = "clipboard:invalid-note";
inline constexpr std::string_view kNoteCapacity = "clipboard:note-capacity";
inline constexpr std::string_view kOrderChanged = "clipboard:order-changed";
inline constexpr std::string_view kInvalidPhrase = "clipboard:invalid-phrase";
inline constexpr std::string_view kPhraseDuplicate = "clipboard:phrase-duplicate";
inline constexpr std::string_view kPhraseCapacity = "clipboard:phrase-capacity";
inline constexpr std::string_view kPhraseTextOnly = "clipboard:phrase-text-only";
// Drag-out.
inline constexpr std::string_view kDragBusy = "clipboard:drag-busy";
inline constexpr std::string_view kDragFailed = "clipboard:drag-failed";
inline constexpr std::string_view kDragCapacity = "clipboard:drag-capacity";
inline constexpr std::string_view kDragUnsupported = "clipboard:drag-unsupported";

// The failure of a Result with one of the texts above.
inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace clipboard_history
