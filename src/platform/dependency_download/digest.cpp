#include "platform/dependency_download/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "os/fd.h"
#include "platform/dependency_download/errors.h"

namespace platform::dependency_download {

namespace {

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* ctx;
};

enum class HashFailure { Open, Read, Library };

struct HashOutcome {
  std::string hex;
  std::optional<HashFailure> failure;
  int error = 0;
};

HashOutcome hash_file(const std::filesystem::path& path, std::size_t block_size) {
  HashOutcome outcome;
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    outcome.failure = HashFailure::Open;
    outcome.error = errno;
    return outcome;
  }
  DigestContext digest;
  if (!digest.ctx) {
    outcome.failure = HashFailure::Library;
    return outcome;
  }
  std::vector<unsigned char> buffer(block_size);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome.failure = HashFailure::Read;
      outcome.error = errno;
      return outcome;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<std::size_t>(n)) != 1) {
      outcome.failure = HashFailure::Library;
      return outcome;
    }
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx, value, &length) != 1) {
    outcome.failure = HashFailure::Library;
    return outcome;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  outcome.hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    outcome.hex += kHex[value[i] >> 4];
    outcome.hex += kHex[value[i] & 0x0F];
  }
  return outcome;
}

}  // namespace

base::Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  HashOutcome outcome = hash_file(path, 1 << 20);
  if (!outcome.failure) return std::move(outcome.hex);
  switch (*outcome.failure) {
    case HashFailure::Open:
      return base::fail("Cannot open model file: " + base::os_error_text(outcome.error));
    case HashFailure::Read:
      return base::fail("Cannot read model file: " + base::os_error_text(outcome.error));
    case HashFailure::Library:
      break;
  }
  return base::fail("Cannot read model file: SHA-256 is unavailable");
}

base::Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected) {
  HashOutcome outcome = hash_file(path, 64 * 1024);
  if (outcome.failure) return dependency_storage_error();
  if (outcome.hex == expected) return true;
  if (::unlink(path.c_str()) != 0) return dependency_storage_error();
  return false;
}

bool is_usable_sha256(std::string_view digest) {
  if (digest.size() != 64) return false;
  bool all_zero = true;
  for (char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
    all_zero = all_zero && c == '0';
  }
  return !all_zero;
}

}  // namespace platform::dependency_download
