#pragma once
// Pages for the session tests: small real PNGs, PNG headers claiming any size
// (the image data is a single dummy row), and sparse files that fill a
// folder's byte count without using the disk.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/png_builder.h"

namespace image_test {

// A real 3 x 2 RGB picture.
inline std::vector<std::uint8_t> small_png() {
  test_support::PngPicture p;
  p.width = 3;
  p.height = 2;
  p.samples.assign(3 * 2 * 3, 200);
  return test_support::build_png(p);
}

// A 1 x 1 picture whose header then says width x height.
inline std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
  test_support::PngPicture p;
  p.samples = {0, 0, 0};
  auto bytes = test_support::build_png(p);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = crc32(0, bytes.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return bytes;
}

// The PNG signature followed by zeros up to `size` bytes: no readable PNG.
inline std::vector<std::uint8_t> signature_only(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (std::size_t i = 0; i < 8 && i < size; ++i) bytes[i] = signature[i];
  return bytes;
}

inline bool make_sparse_file(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return sized;
}

}  // namespace image_test
