#pragma once
// The 32-byte history key: on disk only as the blob the data-protection layer
// returned (no header), in "history-key.dpapi" and in the key_backup table;
// in memory only inside the open store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "clipboard_history/sealed_value.h"
#include "os/protect.h"

namespace os {
class Env;
}

namespace clipboard_history {

inline constexpr std::size_t kMaxProtectedKeyBytes = 16384;
inline constexpr std::string_view kKeyFileName = "history-key.dpapi";
inline constexpr std::string_view kPendingKeyFileName = "history-key.pending";
inline constexpr std::string_view kUnreadableKeyPrefix = "history-key-unreadable-";
inline constexpr std::string_view kUnreadableKeySuffix = ".dpapi";

// The program's protection of bytes bound to the current user, handed to the
// history by whoever assembles it: the store never reaches for it itself.
class KeyProtection {
 public:
  virtual ~KeyProtection() = default;
  virtual base::Result<os::SecretBytes> protect(const os::Env& env, std::span<const std::uint8_t> bytes) const = 0;
  virtual base::Result<os::SecretBytes> unprotect(const os::Env& env, std::span<const std::uint8_t> blob) const = 0;
};

// A sealed value already in the database with its associated data, which
// proves that a candidate key is the one the data was sealed with.
struct KeyCheckSample {
  SealedValue value;
  std::string associated_data;
};

// The key from a protected blob: "clipboard:key-invalid" for an empty or too
// long blob or a result that is not 32 bytes, "clipboard:key-unavailable"
// when the blob does not unprotect (another user, damage),
// "clipboard:record-damaged" for a sample under 28 bytes and
// "clipboard:key-mismatch" when the key does not open the sample.
base::Result<os::SecretBytes> unprotect_history_key(const os::Env& env, const KeyProtection& protection,
                                                    std::span<const std::uint8_t> blob,
                                                    const std::optional<KeyCheckSample>& sample);

struct NewHistoryKey {
  os::SecretBytes key;
  std::vector<std::uint8_t> protected_blob;
};

// 32 random bytes and their protected blob: "clipboard:key-failed" without
// random bytes, "clipboard:key-unavailable" when protection fails
// ("clipboard:master-key-refused" for a refused master key file).
base::Result<NewHistoryKey> create_history_key(const os::Env& env, const KeyProtection& protection);

// Writes the blob to "history-key.pending" (flushed), moves an existing key
// file aside to "history-key-unreadable-<ms>.dpapi" and renames the pending
// file into place. Every failure is "clipboard:key-storage".
base::Status write_history_key_file(os::Env& env, const std::filesystem::path& folder,
                                    std::span<const std::uint8_t> blob);

}  // namespace clipboard_history
