#pragma once
// User-scope data protection: bytes sealed with AES-256-GCM under a 32-byte
// master key of the current user. Where the session runs a desktop keyring
// (the Secret Service), the key lives there; otherwise in a 0600 file in a
// 0700 folder of its own under local application data ($XDG_STATE_HOME),
// outside every folder the front end may write to. A key file found when a
// keyring runs is moved into it, and removed only once the keyring gives the
// same key back; a marker file beside it (no secret, only the keyring's id
// of the key) says that the key lives in the keyring, so a keyring that is
// locked or gone never makes a new key take its place. A blob opens only with
// the key it was sealed with, so a blob of another user, or one changed by a
// single bit, fails. Also the zero-on-release buffer that key material
// travels in.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {

class Env;

// Overwrites with zeros in a way the compiler cannot drop.
void cleanse(void* data, std::size_t size);
// Zeros the string's whole buffer (its capacity, not just its length) and
// empties it, so no residue of short or moved-from text is left behind.
void cleanse(std::string& text);

namespace detail {
void release_secret_memory(void* data, std::size_t size) noexcept;
}

// An allocator whose memory is zeroed before it is freed, reallocations of a
// growing container included.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::release_secret_memory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Move-only bytes of key material or plaintext, zeroed when released. Its
// memory is always on the heap, so moving it never leaves a copy behind.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  void resize(std::size_t size) { bytes_.resize(size); }
  void append(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // Zeros now and frees the memory.
  void clear() { std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>().swap(bytes_); }

 private:
  std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> bytes_;
};

inline constexpr std::size_t kMasterKeyBytes = 32;

// $XDG_STATE_HOME/PlovArix/protect/master.key (the folder 0700, the file 0600),
// the folder taken from `env`. The key itself is read and made on the real
// file system, where its owner and modes can be checked. A key file that
// other users may read (as a restored backup leaves it) is set back to 0600,
// with a log line; one that is not this user's own regular file of 32 bytes,
// or that others may write, is refused and never replaced.
base::Result<std::filesystem::path> protection_key_path(const Env& env);

enum class ProtectionKeyState {
  Ready,        // a key is there and can be had
  Absent,       // no key yet: the next protect makes one
  Refused,      // the key file (or marker) is there but not usable
  Locked,       // the key is in the desktop keyring, which is locked
  Unreachable,  // the key is in the desktop keyring, which cannot be reached
  Failed,       // the folder or the file cannot be read
};

// Where the master key stands now; makes and moves nothing.
ProtectionKeyState protection_key_state(const Env& env);

// Seals `plaintext` for the current user, creating the master key on first
// use. The blob is "PXP" 1, a 12-byte random nonce, the ciphertext and the
// 16-byte tag; the same input seals differently each time.
base::Result<SecretBytes> protect_data(const Env& env, std::span<const std::uint8_t> plaintext);

// Opens a blob of protect_data. Fails for anything that is not a blob sealed
// under this user's key, and never creates a key.
base::Result<SecretBytes> unprotect_data(const Env& env, std::span<const std::uint8_t> blob);

}  // namespace os
