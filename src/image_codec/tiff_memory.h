#pragma once
// libtiff reading straight from bytes in memory, for every TIFF reader of the
// program: a read-only stream whose seeks and reads stay within bounds, and
// the file libtiff opens over it (TIFFClientOpen). The bytes must outlive
// both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

typedef struct tiff TIFF;

namespace image_codec {

// The position libtiff's callbacks move over the bytes.
class TiffMemoryStream {
 public:
  explicit TiffMemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Moves as lseek does: libtiff hands every offset in one unsigned 64-bit
  // type, read here as signed, so SEEK_CUR and SEEK_END go back as well as
  // forward. The new position, or none (the position stays) when it would
  // fall below 0 or above INT64_MAX, or for another `whence`. A position
  // past the end is kept; reads there give nothing.
  std::optional<std::uint64_t> seek(std::uint64_t offset, int whence);

  // Copies up to `size` bytes from the position and moves past them; the
  // count copied, 0 at or past the end and for a size below 1.
  std::uint64_t read(void* out, std::int64_t size);

  std::uint64_t size() const { return bytes_.size(); }
  std::uint64_t position() const { return position_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// A TIFF file over bytes in memory, closed with the object. It stays where it
// was made: libtiff keeps its address.
class TiffMemoryFile {
 public:
  explicit TiffMemoryFile(std::span<const std::uint8_t> bytes) : stream_(bytes) {}
  ~TiffMemoryFile();
  TiffMemoryFile(const TiffMemoryFile&) = delete;
  TiffMemoryFile& operator=(const TiffMemoryFile&) = delete;

  // Reads the header and the first directory, letting no single allocation
  // inside libtiff (strips, tiles, tag arrays) pass `max_single_allocation`.
  // False when libtiff refuses the file.
  bool open(std::uint64_t max_single_allocation);

  // Null until open succeeds.
  TIFF* tiff() const { return tiff_; }
  // libtiff's first error message, empty without one; warnings are dropped.
  const std::string& first_error() const { return first_error_; }
  std::span<const std::uint8_t> bytes() const { return stream_.bytes(); }

 private:
  TiffMemoryStream stream_;
  std::string first_error_;
  TIFF* tiff_ = nullptr;
};

}  // namespace image_codec
