/*
 * Computes SHA-256 digests of files and byte streams, and turns each kind of failure into the text
 * or code its callers expect. hash_file does the reading for both whole-file checks, which differ
 * in block size, error wording and what follows a mismatch. Sha256Stream keeps one digest open
 * across calls instead, so pieces must arrive in file order and finish_hex comes last.
 */
#include "platform/dependency_download/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "os/fd.h"
#include "platform/dependency_download/errors.h"

namespace platform::dependency_download {

namespace {

enum class HashFailure { Open, Read, Library };

// An empty `failure` means `hex` is filled. `error` is an OS error code and is set for Open and
// Read only.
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
  os::Sha256 digest;
  if (auto read = digest.update_from_fd(fd.get(), block_size); !read) {
    outcome.failure = HashFailure::Read;
    outcome.error = read.error().code;
    return outcome;
  }
  auto hex = digest.finish_hex();
  if (!hex) {
    outcome.failure = HashFailure::Library;
    return outcome;
  }
  outcome.hex = std::move(*hex);
  return outcome;
}

}  // namespace

bool Sha256Stream::update(std::span<const std::uint8_t> bytes) { return digest_.update(bytes); }

base::Status Sha256Stream::update_from_file(const std::filesystem::path& path, std::uint64_t length) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail("Cannot open model file: " + base::last_os_error_text());
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(length, 1 << 20));
  while (length > 0) {
    // Asks for no more than is still wanted: a `length` of 2.5 MiB is read as 1, 1 and 0.5 MiB, so
    // bytes past it never reach the digest.
    const ssize_t n = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("Cannot read model file: " + base::last_os_error_text());
    if (n == 0) return base::fail("Cannot read model file: " + base::os_error_text(EIO));
    // A library failure ends the loop without an error here; it shows later, when finish_hex gives
    // nothing.
    if (!update(std::span(buffer.data(), static_cast<std::size_t>(n)))) break;
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

std::optional<std::string> Sha256Stream::finish_hex() { return digest_.finish_hex(); }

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
  // A library failure counts as a storage error too, and the file stays, since no digest was
  // obtained to judge it by.
  if (outcome.failure) return dependency_storage_error();
  if (outcome.hex == expected) return true;
  if (::unlink(path.c_str()) != 0) return dependency_storage_error();
  return false;
}

// Upper-case digits are refused because digests are compared byte for byte with lower-case text.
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
