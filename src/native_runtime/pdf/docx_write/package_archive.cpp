/*
 * Reads a zip package through libzip, and parses the central directory a second time by hand where
 * libzip's C strings lose information. Opening yields an archive whose entry count is fixed from
 * then on; entries are then looked up by index or stored name and read one at a time. The raw pass
 * over the directory finds its place from the archive comment libzip reports and walks the same
 * number of records, so its flags line up with libzip's indexes. Failures come back as empty
 * values, not as error codes.
 */
#include "native_runtime/pdf/docx_write/package_archive.h"

#include <algorithm>
#include <span>

namespace native_runtime::pdf::docx_write {

namespace {

constexpr std::size_t kFirstReserve = 1048576;
constexpr std::size_t kReadPiece = 1048576;

struct EntryClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryClose>;

}  // namespace

// The zip handle is taken from the member reader_, since the parameter is empty once moved. This
// relies on reader_ being declared before zip_.
PackageArchive::PackageArchive(std::unique_ptr<core::zip_source::ZipReader> reader, std::uint64_t count)
    : reader_(std::move(reader)), zip_(reader_->zip()), count_(count) {}

std::unique_ptr<PackageArchive> PackageArchive::open(os::ReadableFile& file) {
  auto size = file.size();
  if (!size) return nullptr;
  auto reader = core::zip_source::ZipReader::open(file, *size);
  if (!reader) return nullptr;
  const zip_int64_t count = zip_get_num_entries(reader->zip(), 0);
  if (count < 0) return nullptr;
  return std::unique_ptr<PackageArchive>(new PackageArchive(std::move(reader), static_cast<std::uint64_t>(count)));
}

std::optional<PackageEntry> PackageArchive::entry(std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The valid bits are tested because libzip may succeed without filling in each field; an entry
  // with no name or size is treated as unreadable.
  if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
      !(stat.valid & ZIP_STAT_SIZE) || !stat.name) {
    return std::nullopt;
  }
  return PackageEntry{stat.name, stat.size};
}

bool PackageArchive::entry_opens(std::uint64_t index) { return EntryHandle(zip_fopen_index(zip_, index, 0)) != nullptr; }

// The extra byte in the limit exposes a header that understates the size. With a declared size of
// 10 the limit is 11: an entry of 10 bytes yields 10, one of 50 yields 11, and the caller sees the
// mismatch without the rest being unpacked.
std::optional<std::string> PackageArchive::read_entry(std::uint64_t index, std::uint64_t declared_size) {
  EntryHandle entry(zip_fopen_index(zip_, index, 0));
  if (!entry) return std::nullopt;
  const std::uint64_t most = declared_size + 1;
  std::string bytes;
  // The declared size is only the header's claim, so at most 1 MiB is reserved on its word;
  // further memory follows the bytes that really arrive.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared_size, kFirstReserve)));
  while (bytes.size() < most) {
    const std::size_t had = bytes.size();
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(most - had, kReadPiece));
    bytes.resize(had + piece);
    const zip_int64_t got = zip_fread(entry.get(), bytes.data() + had, piece);
    if (got < 0) return std::nullopt;
    // Cuts the string back to what was read, so that its size stays the true count the loop and
    // the caller depend on.
    bytes.resize(had + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return bytes;
}

namespace {

// Little-endian, built from the highest byte down: the bytes 50 4b 05 06 give 0x06054b50. The
// caller must have read at least `at` + `width` bytes.
std::uint64_t little(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t k = width; k-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + k]);
  return value;
}

// `length` (at most 65,535 here) bytes from `at`.
std::optional<std::string> read_span(os::ReadableFile& file, std::uint64_t at, std::uint64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto got = file.read_at(at + done, std::span(bytes.data() + done, bytes.size() - done));
    // A read may be short, so the loop goes on; zero bytes mean the file ended before the span
    // did, which fails the whole read.
    if (!got || *got == 0) return std::nullopt;
    done += *got;
  }
  return bytes;
}

}  // namespace

std::optional<std::vector<bool>> PackageArchive::names_holding_nul() {
  // The end record libzip used: the last 22 bytes before the archive comment.
  int comment = 0;
  if (!zip_get_archive_comment(zip_, &comment, ZIP_FL_ENC_RAW)) comment = 0;
  const std::uint64_t size = reader_->size();
  if (size < 22 + static_cast<std::uint64_t>(comment)) return std::nullopt;
  const std::uint64_t end_at = size - 22 - static_cast<std::uint64_t>(comment);
  const auto end = read_span(reader_->file(), end_at, 22);
  if (!end || little(*end, 0, 4) != 0x06054b50) return std::nullopt;
  std::uint64_t directory = little(*end, 16, 4);
  std::uint64_t directory_size = little(*end, 12, 4);
  if (directory == 0xFFFFFFFF || directory_size == 0xFFFFFFFF || little(*end, 10, 2) == 0xFFFF) {
    // ZIP64: the locator right before the end record names the larger record.
    if (end_at < 20) return std::nullopt;
    const auto locator = read_span(reader_->file(), end_at - 20, 20);
    if (!locator || little(*locator, 0, 4) != 0x07064b50) return std::nullopt;
    const auto record = read_span(reader_->file(), little(*locator, 8, 8), 56);
    if (!record || little(*record, 0, 4) != 0x06064b50) return std::nullopt;
    directory_size = little(*record, 40, 8);
    directory = little(*record, 48, 8);
  }
  // The size is compared first so that the subtraction cannot wrap. After both tests the directory
  // ends within the file, and the sum below cannot overflow.
  if (directory_size > size || directory > size - directory_size) return std::nullopt;
  // One record at a time: its fixed part, then its name.
  std::vector<bool> holding(count_, false);
  std::uint64_t at = directory;
  const std::uint64_t directory_end = directory + directory_size;
  for (std::uint64_t index = 0; index < count_; ++index) {
    if (at + 46 > directory_end) return std::nullopt;
    const auto fixed = read_span(reader_->file(), at, 46);
    if (!fixed || little(*fixed, 0, 4) != 0x02014b50) return std::nullopt;
    const std::uint64_t name_length = little(*fixed, 28, 2);
    // The variable parts follow the fixed 46 bytes: a name of 17 bytes with no extra field or
    // comment makes a record of 63, and the next one starts there.
    const std::uint64_t record = 46 + name_length + little(*fixed, 30, 2) + little(*fixed, 32, 2);
    if (at + record > directory_end) return std::nullopt;
    const auto name = read_span(reader_->file(), at + 46, name_length);
    if (!name) return std::nullopt;
    holding[index] = name->find('\0') != std::string::npos;
    at += record;
  }
  return holding;
}

std::optional<std::uint64_t> PackageArchive::find(const std::string& stored_name) {
  // Raw matching compares the stored bytes without converting them, and case counts.
  const zip_int64_t index = zip_name_locate(zip_, stored_name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

}  // namespace native_runtime::pdf::docx_write
