#pragma once
// The password container (".pvaes"): any file sealed chunk by chunk with
// AES-256-GCM under a key that Argon2id derives from a password, streamed
// through one buffer, so no file is ever held in memory. Version 2 and 3
// header (57 bytes, integers little-endian):
//   "PVAE" | version u8 | chunk size u32 | plaintext size u64 |
//   memory KiB u32 | iterations u32 | lanes u32 | salt[16] | base nonce[12]
// then chunks of (n u32 | ciphertext[n] | tag[16]). Version 1 lacks the three
// KDF fields and uses 19456 KiB, 2 passes, 1 lane. Chunk i is sealed with the
// base nonce whose bytes 4..11 are xor-ed with i (little-endian). Versions 1
// and 2 take "PVAE" | i u64 | n u32 as associated data, so a changed, moved or
// reordered chunk fails, but their header is not authenticated: chunks cut
// from the end together with an edited size open as a shorter file. Version 3,
// the one written, takes the whole header | i u64 | n u32 | final u8 (1 on the
// chunk that completes the recorded size), so any change to the header, and
// any cut, fails too. Only an empty plaintext has no chunk to carry it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/container/container_files.h"
#include "native_runtime/image/tool_operations.h"
#include "os/protect.h"

namespace os {
class Env;
class InputFile;
}

namespace native_runtime::image {

inline constexpr std::string_view kPvaesMagic = "PVAE";
inline constexpr std::uint8_t kPvaesVersion = 3;
inline constexpr std::uint8_t kPvaesOldestVersion = 1;
inline constexpr std::uint32_t kPvaesChunkSize = 1 << 20;
inline constexpr std::uint32_t kPvaesMaxChunkSize = 1 << 24;
inline constexpr std::uint32_t kPvaesMemoryKib = 19456;
inline constexpr std::uint32_t kPvaesIterations = 2;
inline constexpr std::uint32_t kPvaesLanes = 1;
inline constexpr std::size_t kPvaesSaltBytes = 16;
inline constexpr std::size_t kPvaesNonceBytes = 12;
inline constexpr std::size_t kPvaesTagBytes = 16;
inline constexpr std::size_t kPvaesHeaderBytes = 57;

inline constexpr std::string_view kPvaesWorkerFailed = "pvaes:worker-failed";
inline constexpr std::string_view kPvaesPasswordRequired = "pvaes:password-required";

using PvaesSalt = std::array<std::uint8_t, kPvaesSaltBytes>;
using PvaesNonce = std::array<std::uint8_t, kPvaesNonceBytes>;

struct PvaesHeader {
  std::uint8_t version = kPvaesVersion;
  std::uint32_t chunk_size = kPvaesChunkSize;
  std::uint64_t plaintext_size = 0;
  std::uint32_t memory_kib = kPvaesMemoryKib;
  std::uint32_t iterations = kPvaesIterations;
  std::uint32_t lanes = kPvaesLanes;
  PvaesSalt salt{};
  PvaesNonce base_nonce{};
};

// The 57-byte header of `header.version` (2 or 3; they share the layout).
std::array<std::uint8_t, kPvaesHeaderBytes> write_pvaes_header(const PvaesHeader& header);

// Reads a header of any version from the start of `input`:
// "pvaes:invalid-container" or "pvaes:unsupported-version". The KDF values
// are not range-checked here.
base::Result<PvaesHeader> read_pvaes_header(os::InputFile& input);

// The associated data of versions 1 and 2.
std::array<std::uint8_t, 16> pvaes_chunk_aad(std::uint64_t index, std::uint32_t length);
// What chunk `index` of `length` bytes is sealed with under the header's
// version; `final` counts only from version 3 on.
std::vector<std::uint8_t> pvaes_chunk_additional_data(const PvaesHeader& header, std::uint64_t index,
                                                      std::uint32_t length, bool final);
PvaesNonce pvaes_chunk_nonce(const PvaesNonce& base, std::uint64_t index);

// AES-256-GCM set up from a derived key; the key itself is gone.
class PvaesCipher {
 public:
  PvaesCipher(PvaesCipher&&) noexcept;
  PvaesCipher& operator=(PvaesCipher&&) noexcept;
  ~PvaesCipher();

  // `plaintext` sealed as chunk `index` with `aad`: ciphertext then tag,
  // appended to `out`.
  base::Status seal(std::uint64_t index, std::span<const std::uint8_t> plaintext, const PvaesNonce& base,
                    std::span<const std::uint8_t> aad, std::string& out);
  // `sealed` (ciphertext then tag) opened into `out`; false when the tag fails.
  [[nodiscard]] bool open(std::uint64_t index, std::span<const std::uint8_t> sealed, const PvaesNonce& base,
                          std::span<const std::uint8_t> aad, std::uint8_t* out);

 private:
  friend base::Result<PvaesCipher> pvaes_cipher_from_key(std::span<std::uint8_t, 32> key);
  struct Context;
  explicit PvaesCipher(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

// The cipher over `key`, which is zeroed: "pvaes:key-failed".
base::Result<PvaesCipher> pvaes_cipher_from_key(std::span<std::uint8_t, 32> key);

// Argon2id (version 0x13, 32 bytes, no secret or associated data) over the
// password, then the cipher: "pvaes:kdf-params" outside 8192..262144 KiB,
// 1..10 passes or 1..8 lanes, "pvaes:kdf-failed", "pvaes:key-failed".
base::Result<PvaesCipher> derive_pvaes_key(std::span<const std::uint8_t> password, const PvaesSalt& salt,
                                           std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes);

// Takes each opened chunk: its plaintext, its index and the plaintext bytes
// opened so far.
using ChunkSink = std::function<base::Status(std::span<const std::uint8_t> plain, std::uint64_t index,
                                             std::uint64_t written)>;

// Opens the chunks that follow the header on `input` until the recorded size is
// reached, then refuses any byte after them: "pvaes:invalid-container",
// "pvaes:authentication-failed", "pvaes:trailing-data", "pvaes:read-failed",
// "tool-operation:cancelled" (checked before every chunk), or the sink's error.
base::Status open_pvaes_chunks(os::InputFile& input, const PvaesHeader& header, PvaesCipher& cipher,
                               const CancelFlag& cancel, const ChunkSink& sink);

// Points at which a test acts inside a job.
struct ContainerHooks {
  // Chooses the salt and base nonce instead of the system's random source.
  std::function<void(PvaesSalt& salt, PvaesNonce& nonce)> choose_salt_and_nonce;
  // Before every read of the input during encryption (0, 1, …).
  std::function<void(std::uint64_t read_index)> before_read;
  // After each chunk reached the temporary file, in either direction.
  std::function<void(const std::filesystem::path& temporary, std::uint64_t chunk_index)> after_chunk;
};

struct ContainerJob {
  os::Env& env;
  core::conversion::EmitEvent emit;  // none: no progress events
  std::string input_path;
  std::string output_dir;
  // Zeroed once the key is derived.
  os::SecretBytes password;
  std::string operation_id;
  CancelFlag cancel;
  const ContainerHooks* hooks = nullptr;
};

// The workers, run to their end on the calling thread. Each writes a hidden
// temporary file in the output folder and publishes it only when complete;
// otherwise nothing stays behind.
base::Result<ContainerFileResult> encrypt_pvaes_container(ContainerJob job);
base::Result<ContainerFileResult> decrypt_pvaes_container(ContainerJob job);

}  // namespace native_runtime::image
