/*
 * Lets libzip read an archive through an already open file by means of a callback source.
 * ZipReader::open wraps a Source in that callback, and libzip then drives Source::call with seek
 * and read commands that share one position. The Source must live as long as the archive, so
 * ZipReader owns both and lets go of the archive first.
 */
#include "native_runtime/core/zip_source/zip_source.h"

#include <algorithm>
#include <span>
#include <utility>

namespace native_runtime::core::zip_source {

namespace {

// Upper limit for one read; the callback returns the count it got, so a larger request may be
// answered in part.
constexpr std::size_t kReadPiece = 1048576;

}  // namespace

struct ZipReader::Source {
  Source(os::ReadableFile& file, std::uint64_t size) : file(file), size(size) { zip_error_init(&error); }
  ~Source() { zip_error_fini(&error); }
  // libzip holds this object's address as its callback state, so it must stay in one place.
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);

  os::ReadableFile& file;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  zip_error_t error;
};

zip_int64_t ZipReader::Source::call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<Source*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source.at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t wanted = static_cast<std::size_t>(std::min<zip_uint64_t>(length, kReadPiece));
      auto got = source.file.read_at(source.at, std::span(static_cast<char*>(data), wanted));
      // The cause is kept in source.error, where libzip fetches it with ZIP_SOURCE_ERROR; the
      // position does not move.
      if (!got) {
        zip_error_set(&source.error, ZIP_ER_READ, got.error().code);
        return -1;
      }
      // Advances by what arrived, not by what was asked; 0 passes through as the end of the data.
      source.at += *got;
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
    // Nothing is deleted here because ZipReader's unique_ptr owns the state; freeing it here too
    // would be a double delete.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
      if (!stat) return -1;
      zip_stat_init(stat);
      stat->size = source.size;
      // Only the size is marked as known.
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_SEEK: {
      // Targets outside the archive are refused; with size 100, -22 from the end gives 78.
      const zip_int64_t to = zip_source_seek_compute_offset(source.at, source.size, data, length, &source.error);
      if (to < 0) return -1;
      source.at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source.at);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

ZipReader::ZipReader(std::unique_ptr<Source> source, zip_t* zip) : source_(std::move(source)), zip_(zip) {}

// Runs before the members are destroyed, so callbacks made while discarding still find their
// Source.
ZipReader::~ZipReader() { zip_discard(zip_); }

os::ReadableFile& ZipReader::file() const { return source_->file; }
std::uint64_t ZipReader::size() const { return source_->size; }

std::unique_ptr<ZipReader> ZipReader::open(os::ReadableFile& file, std::uint64_t size) {
  auto state = std::make_unique<Source>(file, size);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&Source::call, state.get(), &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    if (source) zip_source_free(source);  // the archive owns it only once opened
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<ZipReader>(new ZipReader(std::move(state), zip));
}

}  // namespace native_runtime::core::zip_source
