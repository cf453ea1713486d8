/*
 * Computes SHA-1 and SHA-256 digests with OpenSSL, in one call for bytes at hand or piece by piece
 * through Sha256. The streaming side has a single sign for failed or finished, an empty md
 * pointer: update() and finish() test it first, so one failure lasts until the object is replaced
 * by assignment.
 */
#include "os/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/hex.h"

namespace os {

std::optional<Sha1Digest> sha1(std::span<const std::uint8_t> bytes) {
  Sha1Digest out{};
  unsigned int size = 0;
  // The written size must also match the array, or part of the result would be zeros passed off as
  // digest.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha1(), nullptr) != 1 || size != out.size()) {
    return std::nullopt;
  }
  return out;
}

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  if (context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) context_->md.reset();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

bool Sha256::update(std::span<const std::uint8_t> bytes) {
  // context_ itself is null only in an object that was moved from.
  if (!context_ || !context_->md) return false;
  if (EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1) return true;
  // Dropping the context keeps a later piece from being hashed as if this one had not been
  // missing.
  context_->md.reset();
  return false;
}

bool Sha256::update(std::string_view bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

OsStatus Sha256::update_from_fd(int fd, std::size_t block_size) {
  // The size must not be 0: a read into an empty block returns 0 and passes for the end of the
  // file.
  std::vector<std::uint8_t> block(block_size);
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    // A failed update() also returns success here, so the caller has to look at finish() as well.
    if (n == 0 || !update(std::span(block.data(), static_cast<std::size_t>(n)))) return {};
  }
}

OsStatus Sha256::update_from(ReadableFile& file, std::size_t block_size) {
  std::vector<char> block(block_size);
  while (true) {
    auto n = file.read_some(std::span(block));
    if (!n) return std::unexpected(n.error());
    // As with a descriptor, only a read error is reported; a library failure shows in finish().
    if (*n == 0 || !update(std::string_view(block.data(), *n))) return {};
  }
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!context_ || !context_->md) return std::nullopt;
  Sha256Digest digest{};
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) == 1 && length == digest.size();
  // Released on success and failure alike, which is what makes a second finish() answer none.
  context_->md.reset();
  if (!done) return std::nullopt;
  return digest;
}

std::optional<std::string> Sha256::finish_hex() {
  auto digest = finish();
  if (!digest) return std::nullopt;
  return base::hex_encode(*digest);
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
  auto digest = sha256(bytes);
  if (!digest) return std::nullopt;
  return base::hex_encode(*digest);
}

std::optional<std::string> sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace os
