#include "os/protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/time.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/files.h"
#include "os/keyring.h"
#include "os/random.h"

namespace os {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlobMagic = "PXP\x01";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kHeaderBytes = 4;
// EVP takes int lengths; larger inputs go through in pieces.
constexpr std::size_t kPieceBytes = 1u << 30;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr std::string_view kLogTarget = "os::protect";
constexpr char kKeyFileName[] = "master.key";
constexpr char kMarkerFileName[] = "master.keyring";
constexpr char kKeyringLabel[] = "PlovArix protection key";
constexpr std::size_t kKeyIdBytes = 16;
constexpr std::size_t kMaxMarkerBytes = 64;

// One resolution of the master key at a time in this process; other
// processes are kept apart by names that are published without replacing.
std::mutex g_master_key_mutex;

base::Result<fs::path> protection_folder(const Env& env) {
  auto local = env.local_app_data_dir();
  if (!local) return base::fail("Cannot find the local application data folder");
  return *local / "PlovArix" / "protect";
}

struct FileKey {
  enum class State { Usable, Absent, Refused, Failed } state = State::Absent;
  SecretBytes key;
  std::string error;
};

FileKey file_key_failure(FileKey::State state, std::string error) {
  FileKey out;
  out.state = state;
  out.error = std::move(error);
  return out;
}

// The key file must be this user's own regular file of 32 bytes that nobody
// else may change. One that others may read (a backup restored with 0644) is
// set back to 0600 and used: the key cannot be taken back, but refusing it
// would lock the user out of everything it protects.
FileKey read_master_key(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return file_key_failure(FileKey::State::Absent, "No protection key file");
    if (errno == ELOOP) return file_key_failure(FileKey::State::Refused, "The protection key file is not usable");
    return file_key_failure(FileKey::State::Failed, base::last_os_error_text());
  }
  struct stat info;
  if (::fstat(fd.get(), &info) < 0) return file_key_failure(FileKey::State::Failed, base::last_os_error_text());
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0 ||
      info.st_size != static_cast<off_t>(kMasterKeyBytes))
    return file_key_failure(FileKey::State::Refused, "The protection key file is not usable");
  if ((info.st_mode & 077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0)
      return file_key_failure(FileKey::State::Refused, "The protection key file is not usable");
    base::log::warn(kLogTarget, "The protection key file was readable by other users; its mode is set back to 0600");
  }
  FileKey out;
  out.key = SecretBytes(kMasterKeyBytes);
  std::size_t got = 0;
  while (got < out.key.size()) {
    const ssize_t n = ::read(fd.get(), out.key.data() + got, out.key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_key_failure(FileKey::State::Failed, base::last_os_error_text());
    if (n == 0) return file_key_failure(FileKey::State::Refused, "The protection key file is not usable");
    got += static_cast<std::size_t>(n);
  }
  out.state = FileKey::State::Usable;
  return out;
}

void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Writes `bytes` under a private temporary name and publishes them at `path`
// without replacing anything there.
base::Status publish_private_file(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "-" + std::to_string(::getpid()) +
                                                   "-" + std::to_string(base::unix_time_nanos()) + ".tmp");
  auto fd = create_private_file(temporary);
  if (!fd) return base::fail(fd.error());
  auto written = write_all(fd->get(), bytes);
  if (written && ::fsync(fd->get()) < 0) written = base::fail(base::last_os_error_text());
  fd->reset();
  if (written) {
    if (auto published = publish_no_replace(temporary, path); !published) written = base::fail(published.error().text());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_folder(path.parent_path());
  return base::ok();
}

// A new key in the file. When two processes race, the loser reads the
// winner's key.
base::Result<SecretBytes> create_master_key_file(const fs::path& path, SecretBytes key) {
  if (auto published = publish_private_file(path, key.view()); !published) {
    auto existing = read_master_key(path);
    if (existing.state == FileKey::State::Usable) return std::move(existing.key);
    return base::fail(published.error());
  }
  return key;
}

// The marker says that the key lives in the keyring, and under which id; it
// holds no secret.
struct Marker {
  enum class State { Present, Absent, Refused } state = State::Absent;
  std::string id;
};

bool is_key_id(std::string_view text) {
  if (text.size() != kKeyIdBytes * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Marker read_marker(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {errno == ENOENT ? Marker::State::Absent : Marker::State::Refused, {}};
  struct stat info;
  if (::fstat(fd.get(), &info) < 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 022) != 0 || info.st_size > static_cast<off_t>(kMaxMarkerBytes))
    return {Marker::State::Refused, {}};
  char buffer[kMaxMarkerBytes];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n < 0) return {Marker::State::Refused, {}};
  std::string id(buffer, static_cast<std::size_t>(n));
  if (!id.empty() && id.back() == '\n') id.pop_back();
  if (!is_key_id(id)) return {Marker::State::Refused, {}};
  return {Marker::State::Present, std::move(id)};
}

std::optional<std::string> new_key_id() {
  auto id = random_hex(kKeyIdBytes);
  if (!id) return std::nullopt;
  return std::move(*id);
}

bool same_key(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

enum class KeyringPut { Stored, Lost, Failed };

// A key that stays behind in the keyring is a stray secret: say so in the log.
void take_key_out_of_keyring(const Env& env, const std::string& id) {
  if (auto cleared = clear_keyring_secret(env, id); !cleared)
    base::log::warn(kLogTarget,
                    "An unused protection key could not be taken out of the desktop keyring: " + cleared.error());
}

// Puts `key` into the keyring and, once it reads back the same, writes the
// marker. Lost: another process published its marker first (ours is taken
// out again).
KeyringPut put_key_in_keyring(const Env& env, const fs::path& marker_path, const SecretBytes& key) {
  auto id = new_key_id();
  if (!id) return KeyringPut::Failed;
  if (auto stored = store_keyring_secret(env, *id, kKeyringLabel, key.span()); !stored) {
    base::log::warn(kLogTarget, "The desktop keyring did not take the protection key: " + stored.error());
    return KeyringPut::Failed;
  }
  auto back = lookup_keyring_secret(env, *id, false);
  if (back.outcome != KeyringLookup::Outcome::Found || !same_key(back.secret, key)) {
    base::log::warn(kLogTarget, "The protection key did not read back from the desktop keyring");
    take_key_out_of_keyring(env, *id);
    return KeyringPut::Failed;
  }
  if (auto published = publish_private_file(marker_path, *id + "\n"); !published) {
    take_key_out_of_keyring(env, *id);
    return ::access(marker_path.c_str(), F_OK) == 0 ? KeyringPut::Lost : KeyringPut::Failed;
  }
  return KeyringPut::Stored;
}

void remove_key_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    sync_folder(path.parent_path());
    base::log::info(kLogTarget, "The protection key moved into the desktop keyring");
  } else if (errno != ENOENT) {
    base::log::warn(kLogTarget, "The protection key file could not be removed after moving into the desktop keyring");
  }
}

struct Resolution {
  ProtectionKeyState state = ProtectionKeyState::Failed;
  SecretBytes key;
  std::string error;
};

Resolution resolved(SecretBytes key) {
  Resolution out;
  out.state = ProtectionKeyState::Ready;
  out.key = std::move(key);
  return out;
}

Resolution unresolved(ProtectionKeyState state, std::string error) {
  Resolution out;
  out.state = state;
  out.error = std::move(error);
  return out;
}

struct ResolveMode {
  bool create = false;   // make a key when there is none
  bool migrate = false;  // move a file key into a keyring that takes it
};

// Where the master key is, in order: the keyring the marker names (a key
// file beside it is a move that did not finish: it is the same key, used
// while the keyring is out of reach and removed once the keyring answers),
// then the key file, which moves into a keyring that runs, then a new key,
// in the keyring when one takes it, else in the file.
Resolution resolve_master_key(const Env& env, ResolveMode mode, int attempt = 0) {
  auto folder = protection_folder(env);
  if (!folder) return unresolved(ProtectionKeyState::Failed, folder.error());
  if (mode.create) {
    if (auto made = create_private_dir(*folder); !made)
      return unresolved(ProtectionKeyState::Failed, "Cannot prepare the protection key folder: " + made.error());
  }
  const fs::path key_path = *folder / kKeyFileName;
  const fs::path marker_path = *folder / kMarkerFileName;
  const Marker marker = read_marker(marker_path);
  FileKey file = read_master_key(key_path);
  if (marker.state == Marker::State::Refused)
    return unresolved(ProtectionKeyState::Refused, "The protection key marker is not usable");

  if (marker.state == Marker::State::Present) {
    auto found = lookup_keyring_secret(env, marker.id, true);
    switch (found.outcome) {
      case KeyringLookup::Outcome::Found:
        if (found.secret.size() != kMasterKeyBytes)
          return unresolved(ProtectionKeyState::Refused, "The protection key in the desktop keyring is not usable");
        if (file.state == FileKey::State::Usable && same_key(file.key, found.secret)) remove_key_file(key_path);
        return resolved(std::move(found.secret));
      case KeyringLookup::Outcome::Locked:
        if (file.state == FileKey::State::Usable) return resolved(std::move(file.key));
        return unresolved(ProtectionKeyState::Locked, "The desktop keyring that holds the protection key is locked");
      case KeyringLookup::Outcome::Unreachable:
        if (file.state == FileKey::State::Usable) return resolved(std::move(file.key));
        return unresolved(ProtectionKeyState::Unreachable,
                          "The desktop keyring that holds the protection key cannot be reached");
      case KeyringLookup::Outcome::Missing:
        // The keyring answers without it: the marker is stale.
        if (!mode.create && !mode.migrate && file.state != FileKey::State::Usable)
          return unresolved(ProtectionKeyState::Absent, "The protection key is gone from the desktop keyring");
        // Kept aside, with the id it named, rather than deleted.
        if (publish_no_replace(marker_path, *folder / (std::string(kMarkerFileName) + "-missing-" +
                                                       std::to_string(base::unix_time_nanos())))) {
          base::log::warn(kLogTarget, "The protection key is gone from the desktop keyring");
          sync_folder(*folder);
        }
        break;
    }
  }

  switch (file.state) {
    case FileKey::State::Usable:
      if (mode.migrate && keyring_reach(env) == KeyringReach::Ready &&
          put_key_in_keyring(env, marker_path, file.key) == KeyringPut::Stored)
        remove_key_file(key_path);
      return resolved(std::move(file.key));
    case FileKey::State::Refused:
      return unresolved(ProtectionKeyState::Refused, file.error);
    case FileKey::State::Failed:
      return unresolved(ProtectionKeyState::Failed, file.error);
    case FileKey::State::Absent:
      break;
  }
  if (!mode.create) return unresolved(ProtectionKeyState::Absent, "No protection key exists yet");

  SecretBytes key(kMasterKeyBytes);
  if (!fill_random(std::span(key.data(), key.size())))
    return unresolved(ProtectionKeyState::Failed, "Cannot generate a protection key");
  if (keyring_reach(env) == KeyringReach::Ready) {
    switch (put_key_in_keyring(env, marker_path, key)) {
      case KeyringPut::Stored:
        return resolved(std::move(key));
      case KeyringPut::Lost:
        // Another process made the key meanwhile: take that one.
        if (attempt == 0) return resolve_master_key(env, ResolveMode{false, false}, 1);
        return unresolved(ProtectionKeyState::Failed, "Cannot settle on a protection key");
      case KeyringPut::Failed:
        break;
    }
  }
  // A present but unusable file, or one published meanwhile, is never replaced.
  if (::access(key_path.c_str(), F_OK) == 0 && attempt == 0) return resolve_master_key(env, ResolveMode{false, false}, 1);
  auto created = create_master_key_file(key_path, std::move(key));
  if (!created) return unresolved(ProtectionKeyState::Failed, created.error());
  return resolved(std::move(*created));
}

base::Result<SecretBytes> master_key(const Env& env, ResolveMode mode) {
  std::lock_guard lock(g_master_key_mutex);
  Resolution resolution = resolve_master_key(env, mode);
  if (resolution.state != ProtectionKeyState::Ready) return base::fail(std::move(resolution.error));
  return std::move(resolution.key);
}

// GCM's final step writes no bytes; it still wants somewhere to write them.
std::uint8_t* nullptr_sink() {
  thread_local std::uint8_t sink[16];
  return sink;
}

bool cipher_update(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(kPieceBytes, size - done);
    int produced = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &produced, in + done, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, out + done, &produced, in + done, static_cast<int>(piece));
    if (ok != 1 || produced != static_cast<int>(piece)) return false;
    done += piece;
  }
  return true;
}

}  // namespace

void cleanse(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void cleanse(std::string& text) {
  // Growing to the capacity never reallocates, and makes every byte of the
  // buffer part of the string, so all of it may be written.
  text.resize(text.capacity());
  cleanse(text.data(), text.size());
  text.clear();
}

namespace detail {

// Tests that check the zeroing link in a definition (tests/support/secret_release.h);
// the program has none, so nothing sees the bytes.
[[gnu::weak]] void observe_secret_release(std::span<const std::uint8_t> bytes, bool zeroed);

void release_secret_memory(void* data, std::size_t size) noexcept {
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
  if (observe_secret_release) observe_secret_release(bytes, false);
  cleanse(data, size);
  if (observe_secret_release) observe_secret_release(bytes, true);
  ::operator delete(data);
}

}  // namespace detail

base::Result<fs::path> protection_key_path(const Env& env) {
  auto folder = protection_folder(env);
  if (!folder) return base::fail(folder.error());
  return *folder / kKeyFileName;
}

ProtectionKeyState protection_key_state(const Env& env) {
  std::lock_guard lock(g_master_key_mutex);
  return resolve_master_key(env, ResolveMode{false, false}).state;
}

base::Result<SecretBytes> protect_data(const Env& env, std::span<const std::uint8_t> plaintext) {
  auto key = master_key(env, ResolveMode{true, true});
  if (!key) return base::fail(key.error());

  SecretBytes blob(kHeaderBytes + kNonceBytes + plaintext.size() + kTagBytes);
  std::copy(kBlobMagic.begin(), kBlobMagic.end(), blob.data());
  std::uint8_t* nonce = blob.data() + kHeaderBytes;
  std::uint8_t* body = nonce + kNonceBytes;
  std::uint8_t* tag = body + plaintext.size();
  if (!fill_random(std::span(nonce, kNonceBytes))) return base::fail("Cannot generate a nonce");

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, blob.data(), static_cast<int>(kHeaderBytes)) != 1 ||
      !cipher_update(ctx.get(), true, plaintext.data(), plaintext.size(), body) ||
      EVP_EncryptFinal_ex(ctx.get(), nullptr_sink(), &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1)
    return base::fail("Data protection failed");
  return blob;
}

base::Result<SecretBytes> unprotect_data(const Env& env, std::span<const std::uint8_t> blob) {
  if (blob.size() < kHeaderBytes + kNonceBytes + kTagBytes ||
      !std::equal(kBlobMagic.begin(), kBlobMagic.end(), blob.begin()))
    return base::fail("Not a protected blob");
  auto key = master_key(env, ResolveMode{false, true});
  if (!key) return base::fail("Cannot read the protection key: " + key.error());

  const std::uint8_t* nonce = blob.data() + kHeaderBytes;
  const std::uint8_t* body = nonce + kNonceBytes;
  const std::size_t body_size = blob.size() - kHeaderBytes - kNonceBytes - kTagBytes;
  std::uint8_t tag[kTagBytes];
  std::copy_n(body + body_size, kTagBytes, tag);

  SecretBytes plaintext(body_size);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, blob.data(), static_cast<int>(kHeaderBytes)) != 1 ||
      !cipher_update(ctx.get(), false, body, body_size, plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), nullptr_sink(), &length) != 1)
    return base::fail("The protected blob does not open under this user's key");
  return plaintext;
}

}  // namespace os
