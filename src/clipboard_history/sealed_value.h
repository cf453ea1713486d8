#pragma once
// Sealed values: a stored JSON text encrypted with AES-256-GCM under the
// 32-byte history key, as the 12-byte random nonce, the ciphertext and the
// 16-byte tag (always plaintext length + 28 bytes). The associated data names
// the column, and for per-row columns the row, so a value moved elsewhere
// does not open. Also the keyed fingerprint of a stored text.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "clipboard_history/payloads.h"
#include "clipboard_history/records.h"
#include "os/protect.h"

namespace clipboard_history {

using SealedValue = std::vector<std::uint8_t>;
using KeyBytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kHistoryKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;

// Associated data of the columns that are not bound to one row.
inline constexpr std::string_view kSettingsData = "settings";
inline constexpr std::string_view kSourceData = "source";
// "note:<event id>" and "phrase:<phrase id>".
std::string note_associated_data(std::int64_t event_id);
std::string phrase_associated_data(std::int64_t phrase_id);

// "clipboard:key-failed" when the random source, the cipher (a key that is
// not 32 bytes included) or the encryption fails. The plaintext is zeroed
// when it goes, either way.
base::Result<SealedValue> seal_value(KeyBytes key, os::SecretBytes plaintext, std::string_view associated_data);

enum class OpenFailure {
  Short,     // under 28 bytes: no cryptographic work was done
  Cipher,    // the cipher could not be set up with the key
  Mismatch,  // the tag does not match: another key, other data, a changed byte
};

std::expected<os::SecretBytes, OpenFailure> open_sealed_value(KeyBytes key, std::span<const std::uint8_t> sealed,
                                                              std::string_view associated_data);

// The plaintext of a stored value, with the store's error words:
// "clipboard:key-failed" for the cipher, "clipboard:record-damaged" otherwise.
base::Result<os::SecretBytes> open_stored_value(KeyBytes key, std::span<const std::uint8_t> sealed,
                                                std::string_view associated_data);

// The record's JSON text sealed; "clipboard:key-failed" as for seal_value.
base::Result<SealedValue> seal_summary(KeyBytes key, const Summary& summary, std::string_view associated_data);
base::Result<SealedValue> seal_phrase(KeyBytes key, const Phrase& phrase, std::string_view associated_data);
base::Result<SealedValue> seal_note(KeyBytes key, std::string_view note, std::string_view associated_data);

// Lower-case hexadecimal HMAC-SHA-256 of `text` keyed with the history key;
// "clipboard:key-failed" when it cannot be computed.
base::Result<std::string> keyed_fingerprint(KeyBytes key, std::span<const std::uint8_t> text);

}  // namespace clipboard_history
