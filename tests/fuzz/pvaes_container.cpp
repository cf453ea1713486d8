// The password container's reader on outside bytes: header of any version,
// then the chunk framing, opened under a fixed all-zero key (so the cost of
// deriving one is not paid per input). A container that opens yields exactly
// its recorded size, in chunks no larger than its chunk size.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "native_runtime/image/container/pvaes_container.h"
#include "os/fd.h"
#include "os/files.h"

namespace image = native_runtime::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  os::UniqueFd fd(::memfd_create("pvaes-fuzz", MFD_CLOEXEC));
  if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size) || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return 0;
  }
  auto input = os::InputFile::adopt(std::move(fd));
  if (!input) return 0;
  auto header = image::read_pvaes_header(*input);
  if (!header) return 0;
  if (header->version < image::kPvaesOldestVersion || header->version > image::kPvaesVersion) std::abort();
  if (header->chunk_size == 0 || header->chunk_size > image::kPvaesMaxChunkSize) std::abort();
  std::array<std::uint8_t, 32> key{};
  auto cipher = image::pvaes_cipher_from_key(key);
  if (!cipher) std::abort();
  std::uint64_t seen = 0;
  auto opened = image::open_pvaes_chunks(
      *input, *header, *cipher, nullptr,
      [&](std::span<const std::uint8_t> plain, std::uint64_t, std::uint64_t written) -> base::Status {
        if (plain.empty() || plain.size() > header->chunk_size) std::abort();
        seen += plain.size();
        if (seen != written || written > header->plaintext_size) std::abort();
        return base::ok();
      });
  if (opened && seen != header->plaintext_size) std::abort();
  return 0;
}
