#pragma once
// SHA-256, the digest the program's own checks use: downloaded archives,
// installed files, derived names and keys. OpenSSL does the work; no caller
// sees its types. A digest is none only when the library cannot run (it
// could not allocate its context).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/env.h"

namespace os {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);
std::optional<Sha256Digest> sha256(std::string_view bytes);
// SHA-1, only where a format defines its names by it (name-based UUIDs);
// never for a check.
inline constexpr std::size_t kSha1Bytes = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Bytes>;
std::optional<Sha1Digest> sha1(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal characters.
std::optional<std::string> sha256_hex(std::span<const std::uint8_t> bytes);
std::optional<std::string> sha256_hex(std::string_view bytes);

// SHA-256 fed piece by piece. Once the library failed, every later update
// answers false and the digest is none.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool update(std::span<const std::uint8_t> bytes);
  bool update(std::string_view bytes);
  // Feeds what is left to read of `fd`, `block_size` bytes at a time, and
  // retries reads a signal interrupted. A failed read gives its error; a
  // failure of the library ends the reading early and shows in finish().
  OsStatus update_from_fd(int fd, std::size_t block_size);
  // The same for what is left to read of a file opened through an Env.
  OsStatus update_from(ReadableFile& file, std::size_t block_size);
  // Ends the stream: later updates and finishes fail.
  std::optional<Sha256Digest> finish();
  std::optional<std::string> finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace os
