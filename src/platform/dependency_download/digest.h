#pragma once
// SHA-256 checks of downloaded files. Neither reads the whole file into memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/digest.h"

namespace platform::dependency_download {

// SHA-256 fed piece by piece: a download hashes its bytes as they arrive.
class Sha256Stream {
 public:
  Sha256Stream() = default;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // False once the library failed; the digest is then unavailable.
  bool update(std::span<const std::uint8_t> bytes);
  // Feeds the first `length` bytes of the file, read in 1 MiB blocks. Errors
  // as sha256_file_hex's; a file shorter than `length` is a read error.
  base::Status update_from_file(const std::filesystem::path& path, std::uint64_t length);
  // 64 lower-case hexadecimal characters; none when the library failed.
  std::optional<std::string> finish_hex();

 private:
  os::Sha256 digest_;
};

// The file's SHA-256 as 64 lower-case hexadecimal characters, read in 1 MiB
// blocks. Errors: "Cannot open model file: <os text>", "Cannot read model file: <os text>".
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Reads in 64 KiB blocks and compares byte for byte with `expected`. A match
// gives true; a mismatch deletes the file and gives false. Failures to open,
// read or delete are "dependency-download:storage".
base::Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected);

// 64 lower-case hexadecimal characters, not all zero (the placeholder form).
bool is_usable_sha256(std::string_view digest);

}  // namespace platform::dependency_download
