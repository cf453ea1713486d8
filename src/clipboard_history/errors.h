#pragma once
// The error texts of clipboard history's store, records and key.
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

// The failure of a Result with one of the texts above.
inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace clipboard_history
