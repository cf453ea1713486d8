#include "os/protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/time.h"
#include "os/fd.h"
#include "os/files.h"
#include "os/env.h"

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

base::Result<fs::path> protection_folder(const Env& env) {
  auto local = env.local_app_data_dir();
  if (!local) return base::fail("Cannot find the local application data folder");
  return *local / "PlovArix" / "protect";
}

// The key file must be this user's own regular file, readable by nobody else.
base::Result<SecretBytes> read_master_key(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  struct stat info;
  if (::fstat(fd.get(), &info) < 0) return base::fail(base::last_os_error_text());
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(kMasterKeyBytes))
    return base::fail("The protection key file is not usable");
  SecretBytes key(kMasterKeyBytes);
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::last_os_error_text());
    if (n == 0) return base::fail("The protection key file is not usable");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// A new key is written under a private temporary name and published with a
// rename that never replaces: when two processes race, the loser reads the
// winner's key.
base::Result<SecretBytes> create_master_key(const fs::path& path) {
  SecretBytes key(kMasterKeyBytes);
  if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return base::fail("Cannot generate a protection key");
  const fs::path temporary =
      path.parent_path() / (".master.key-" + std::to_string(::getpid()) + "-" +
                            std::to_string(base::unix_time_nanos()) + ".tmp");
  auto fd = create_private_file(temporary);
  if (!fd) return base::fail(fd.error());
  auto written = write_all(fd->get(), key.view());
  if (written && ::fsync(fd->get()) < 0) written = base::fail(base::last_os_error_text());
  fd->reset();
  if (written) {
    if (auto published = publish_no_replace(temporary, path); !published) written = base::fail(published.error().text());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    if (auto existing = read_master_key(path)) return existing;
    return base::fail(written.error());
  }
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return key;
}

base::Result<SecretBytes> master_key_for_sealing(const Env& env) {
  auto folder = protection_folder(env);
  if (!folder) return base::fail(folder.error());
  if (auto made = create_private_dir(*folder); !made) return base::fail("Cannot prepare the protection key folder: " + made.error());
  const fs::path path = *folder / "master.key";
  auto key = read_master_key(path);
  if (key) return key;
  struct stat info;
  // Present now: another first use may have published it since the read, so
  // read again; a key that is present but unusable is never replaced.
  if (::lstat(path.c_str(), &info) == 0) return read_master_key(path);
  return create_master_key(path);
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
  return *folder / "master.key";
}

base::Result<SecretBytes> protect_data(const Env& env, std::span<const std::uint8_t> plaintext) {
  auto key = master_key_for_sealing(env);
  if (!key) return base::fail(key.error());

  SecretBytes blob(kHeaderBytes + kNonceBytes + plaintext.size() + kTagBytes);
  std::copy(kBlobMagic.begin(), kBlobMagic.end(), blob.data());
  std::uint8_t* nonce = blob.data() + kHeaderBytes;
  std::uint8_t* body = nonce + kNonceBytes;
  std::uint8_t* tag = body + plaintext.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return base::fail("Cannot generate a nonce");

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
  auto path = protection_key_path(env);
  if (!path) return base::fail(path.error());
  auto key = read_master_key(*path);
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
