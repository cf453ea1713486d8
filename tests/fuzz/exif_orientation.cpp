// The EXIF walker on outside bytes, both as a bare TIFF-structured block and
// through the JPEG, PNG and WebP walkers that find it: every value handed out
// lies inside the input, and no directory has more than 512 entries.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/containers.h"
#include "image_codec/exif.h"

namespace {

void check_inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}

void walk(std::span<const std::uint8_t> block, std::span<const std::uint8_t> whole) {
  check_inside(block, whole);
  const auto orientation = image_codec::exif_orientation(block);
  if (static_cast<int>(orientation) < 1 || static_cast<int>(orientation) > 8) std::abort();
  const auto directory = image_codec::read_first_tiff_directory(block);
  if (!directory) return;
  if (directory->entries.size() > image_codec::kMaxTiffDirectoryEntries) std::abort();
  for (const auto& entry : directory->entries) check_inside(entry.value, block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  walk(bytes, bytes);
  for (const auto format : {image_codec::ImageFormat::Jpeg, image_codec::ImageFormat::Png,
                            image_codec::ImageFormat::Webp}) {
    if (const auto block = image_codec::find_exif_block(bytes, format)) walk(*block, bytes);
  }
  return 0;
}
