#pragma once
// Inside this module only: a Word package read with libzip from a file held
// open through the Env, one entry at a time.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/zip_source/zip_source.h"
#include "os/env.h"

namespace native_runtime::pdf::docx_write {

struct PackageEntry {
  std::string stored_name;  // the bytes as stored
  std::uint64_t declared_size = 0;
};

class PackageArchive {
 public:
  // The central directory of `file`; none when it cannot be read.
  static std::unique_ptr<PackageArchive> open(os::ReadableFile& file);
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  std::uint64_t entry_count() const { return count_; }
  // libzip hands names out as C strings, a NUL shown as a blank: which
  // stored names really hold one, by index, from the central directory's own
  // bytes. None when those bytes cannot be read as libzip read them.
  std::optional<std::vector<bool>> names_holding_nul();
  std::optional<PackageEntry> entry(std::uint64_t index);
  // Whether the entry opens for reading (its method and local header).
  bool entry_opens(std::uint64_t index);
  // The whole entry: at most `declared_size` + 1 bytes are read, so a
  // count other than the declared size tells a wrong header. None on a read
  // error, a checksum failure included.
  std::optional<std::string> read_entry(std::uint64_t index, std::uint64_t declared_size);
  // The entry named exactly `stored_name`, or none.
  std::optional<std::uint64_t> find(const std::string& stored_name);

 private:
  PackageArchive(std::unique_ptr<core::zip_source::ZipReader> reader, std::uint64_t count);

  std::unique_ptr<core::zip_source::ZipReader> reader_;
  zip_t* zip_ = nullptr;
  std::uint64_t count_ = 0;
};

}  // namespace native_runtime::pdf::docx_write
