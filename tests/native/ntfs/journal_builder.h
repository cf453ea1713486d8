#pragma once
// Change journals written into test images: version-2 records as the file
// system lays them out, the $Max stream, and both streams put in place.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "ntfs_image.h"
#include "record_builder.h"
#include "support/file_text.h"

namespace ntfs_test {

// A version-2 record as the file system writes it (8-byte aligned).
inline Bytes usn_v2(uint64_t file, uint64_t parent, int64_t usn, uint32_t reason, uint32_t attributes,
                    const std::u16string& name) {
  Bytes r((60 + 2 * name.size() + 7) / 8 * 8, 0);
  put32(r, 0, static_cast<uint32_t>(r.size()));
  put16(r, 4, 2);
  put64(r, 8, file);
  put64(r, 16, parent);
  put64(r, 24, static_cast<uint64_t>(usn));
  put32(r, 40, reason);
  put32(r, 52, attributes);
  put16(r, 56, static_cast<uint16_t>(2 * name.size()));
  put16(r, 58, 60);
  std::memcpy(r.data() + 60, name.data(), 2 * name.size());
  return r;
}

inline Bytes max_stream(uint64_t id, int64_t lowest_valid) {
  Bytes max(32, 0);
  put64(max, 0, 32 << 20);
  put64(max, 8, 8 << 20);
  put64(max, 16, id);
  put64(max, 24, static_cast<uint64_t>(lowest_valid));
  return max;
}

// The image must hold /$Extend/$UsnJrnl already (the builder's "file").
inline void write_journal(const std::filesystem::path& image, const Bytes& max, const Bytes& j) {
  const auto max_file = scratch_dir() / "max.bin";
  const auto j_file = scratch_dir() / "j.bin";
  test_support::write_text(max_file, std::string(max.begin(), max.end()));
  test_support::write_text(j_file, std::string(j.begin(), j.end()));
  run("ntfscp", {"-q", "-N", "$Max", image.string(), max_file.string(), "/$Extend/$UsnJrnl"});
  run("ntfscp", {"-q", "-N", "$J", image.string(), j_file.string(), "/$Extend/$UsnJrnl"});
}

}  // namespace ntfs_test
