/*
 * Connects libtiff's client callbacks to a position over bytes in memory. TiffMemoryFile::open
 * gives libtiff the addresses of its stream and its error string, and the callbacks get them back
 * as handle and user data. Writes are refused, mapping is declined, and closing does nothing
 * because the bytes belong to the caller.
 */
#include "image_codec/tiff_memory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace image_codec {
namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

TiffMemoryStream& stream_of(thandle_t handle) { return *static_cast<TiffMemoryStream*>(handle); }

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  return static_cast<tmsize_t>(stream_of(handle).read(out, size));
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  return stream_of(handle).seek(offset, whence).value_or(static_cast<toff_t>(-1));
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return stream_of(handle).size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// The first error is the one worth reporting.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* first = static_cast<std::string*>(user);
  if (first->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *first = text;
  }
  return 1;
}
// Returning 1 marks the message as handled, so libtiff's default handler does not print it.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::optional<std::uint64_t> TiffMemoryStream::seek(std::uint64_t offset, int whence) {
  const auto distance = static_cast<std::int64_t>(offset);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<std::int64_t>(position_);
  } else if (whence == SEEK_END) {
    // Spans never pass PTRDIFF_MAX, so the size fits.
    base = static_cast<std::int64_t>(bytes_.size());
  } else if (whence != SEEK_SET) {
    return std::nullopt;
  }
  // Compared before adding, as the sum could overflow. With 100 bytes, SEEK_END and -8 give 92,
  // while -101 is refused.
  if (distance < 0 ? distance < -base : distance > kMaxPosition - base) return std::nullopt;
  position_ = static_cast<std::uint64_t>(base + distance);
  return position_;
}

std::uint64_t TiffMemoryStream::read(void* out, std::int64_t size) {
  if (size <= 0 || position_ >= bytes_.size()) return 0;
  // The check above keeps this subtraction from wrapping.
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), bytes_.size() - position_);
  std::memcpy(out, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

TiffMemoryFile::~TiffMemoryFile() {
  if (tiff_) TIFFClose(tiff_);
}

bool TiffMemoryFile::open(std::uint64_t max_single_allocation) {
  // A second call keeps the first handle and its allocation limit.
  if (tiff_) return true;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  // Capped first, as a larger limit would turn negative in the signed tmsize_t.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(std::min<std::uint64_t>(max_single_allocation,
                                                             std::numeric_limits<tmsize_t>::max())));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &first_error_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
  // "r" opens for reading, "m" turns memory mapping off.
  tiff_ = TIFFClientOpenExt("memory", "rm", &stream_, read_proc, write_proc, seek_proc, close_proc, size_proc,
                            map_proc, unmap_proc, options);
  // libtiff has taken over the settings by now, so the options go whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(options);
  return tiff_ != nullptr;
}

}  // namespace image_codec
