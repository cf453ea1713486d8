#pragma once
// libzip reading an archive from a file held open through the Env, so an
// archive is read like any other file a tool opens, never by its path again.
#include <zip.h>

#include <cstdint>
#include <memory>

#include "os/env.h"

namespace native_runtime::core::zip_source {

// An archive open for reading. It reads through `file`, which must outlive it.
class ZipReader {
 public:
  // None when the archive cannot be opened (no readable central directory).
  static std::unique_ptr<ZipReader> open(os::ReadableFile& file, std::uint64_t size);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  zip_t* zip() const { return zip_; }
  os::ReadableFile& file() const;
  std::uint64_t size() const;

  struct Source;

 private:
  ZipReader(std::unique_ptr<Source> source, zip_t* zip);

  std::unique_ptr<Source> source_;  // outlives zip_, which reads through it
  zip_t* zip_ = nullptr;
};

}  // namespace native_runtime::core::zip_source
