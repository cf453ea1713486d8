/*
 * Creates, opens and stores the key that seals the history. A new key is random bytes, handed back
 * together with the blob the given KeyProtection makes of it; opening turns such a blob back into
 * the key and can first try it on a value already sealed. The file writer takes the blob and not
 * the key, and has it complete under the pending name before the current key file is touched. When
 * the protection layer refuses either way, its own key state decides which error is reported.
 */
#include "clipboard_history/history_key.h"


#include <cerrno>

#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "os/env.h"
#include "os/files.h"
#include "os/random.h"

namespace clipboard_history {
namespace {

namespace fs = std::filesystem;

os::OsStatus write_pending(os::Env& env, const fs::path& pending, std::span<const std::uint8_t> blob) {
  // A pending file left by an earlier failure is replaced.
  if (auto removed = env.remove(pending); !removed && removed.error().code != ENOENT) return removed;
  // The file is closed even after a failed write or sync, and the earlier error is the one
  // returned. The sync must succeed before the caller renames the file, or the key's name could
  // lead to an incomplete blob after a crash.
  auto file = env.create_file(pending, 0600);
  if (!file) return std::unexpected(file.error());
  const std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  auto written = os::write_all(**file, bytes);
  if (written) written = (*file)->sync();
  auto closed = (*file)->close();
  if (!written) return written;
  return closed;
}

// A refusal of the protection layer: a master key file that is there but
// refused is its own condition; anything else leaves the key unavailable.
std::string_view protection_failure(const os::Env& env) {
  return os::protection_key_state(env) == os::ProtectionKeyState::Refused ? kMasterKeyRefused : kKeyUnavailable;
}

}  // namespace

base::Result<os::SecretBytes> unprotect_history_key(const os::Env& env, const KeyProtection& protection,
                                                    std::span<const std::uint8_t> blob,
                                                    const std::optional<KeyCheckSample>& sample) {
  if (blob.empty() || blob.size() > kMaxProtectedKeyBytes) return fail(kKeyInvalid);
  auto key = protection.unprotect(env, blob);
  if (!key) return fail(protection_failure(env));
  if (key->size() != kHistoryKeyBytes) return fail(kKeyInvalid);
  if (!sample) return key;
  // A sealed value cannot be shorter than its overhead, so this says the record is damaged and
  // leaves the key unjudged.
  if (sample->value.size() < kSealOverhead) return fail(kRecordDamaged);
  auto opened = open_sealed_value(key->span(), sample->value, sample->associated_data);
  if (!opened) return fail(opened.error() == OpenFailure::Cipher ? kKeyInvalid : kKeyMismatch);
  return key;
}

base::Result<NewHistoryKey> create_history_key(const os::Env& env, const KeyProtection& protection) {
  NewHistoryKey created{os::SecretBytes(kHistoryKeyBytes), {}};
  if (!os::fill_random(std::span(created.key.data(), kHistoryKeyBytes))) return fail(kKeyFailed);
  auto blob = protection.protect(env, created.key.span());
  if (!blob) return fail(protection_failure(env));
  created.protected_blob.assign(blob->data(), blob->data() + blob->size());
  return created;
}

base::Status write_history_key_file(os::Env& env, const fs::path& folder, std::span<const std::uint8_t> blob) {
  const fs::path pending = folder / kPendingKeyFileName;
  const fs::path key_file = folder / kKeyFileName;
  if (!write_pending(env, pending, blob)) return fail(kKeyStorage);
  auto existing = env.file_info(key_file);
  if (existing) {
    // From this rename to the next no file carries the key's name, but the new blob is already
    // complete in the pending file and the old one is kept under the aside name.
    const fs::path aside = folder / (std::string(kUnreadableKeyPrefix) + std::to_string(unix_time_millis(env)) +
                                     std::string(kUnreadableKeySuffix));
    // An earlier file of the same name is never overwritten.
    if (!env.rename_no_replace(key_file, aside)) return fail(kKeyStorage);
  } else if (existing.error().code != ENOENT) {
    return fail(kKeyStorage);
  }
  // Syncing the folder is what makes the renames themselves last through a power loss; syncing the
  // file covers only its bytes.
  if (!env.rename(pending, key_file) || !env.sync_directory(folder)) return fail(kKeyStorage);
  return base::ok();
}

}  // namespace clipboard_history
