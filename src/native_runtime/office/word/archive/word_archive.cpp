/*
 * Lists the Word documents inside a ZIP archive and unpacks single ones in memory, within fixed
 * limits. list_word_archive reads the end record and the central directory itself, then requires
 * libzip to report the same entry count and names before it accepts an entry. The listing keeps
 * the archive's bytes, digest and entry indexes, so read_archive_entry can unpack later without
 * going back to the disk. extract_word_archive_entry stores listings in the caller's cache, whose
 * running byte totals cover all calls that share it.
 */
#include "native_runtime/office/word/archive/word_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <optional>
#include <set>
#include <utility>

#include "base/runtime.h"
#include "native_runtime/office/word/archive/entry_names.h"
#include "native_runtime/office/word/archive/word_input_gate.h"
#include "os/digest.h"
#include "os/env.h"
#include "payload/path_rules.h"
#include "payload/write.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidArchive = "word-render:invalid-archive";
constexpr std::string_view kArchiveLimit = "word-render:archive-limit";
constexpr std::string_view kEndRecord = "PK\x05\x06";
constexpr std::string_view kCentralHeader = "PK\x01\x02";
constexpr std::size_t kEndRecordBytes = 22;
// The comment length is a 16-bit field, so the end record cannot start further from the end than
// this plus its own 22 bytes.
constexpr std::size_t kMaxCommentBytes = 65535;
constexpr std::size_t kCentralHeaderBytes = 46;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Little-endian fields that are never read past the end of the bytes.
class LittleEndian {
 public:
  explicit LittleEndian(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> read(std::size_t at, std::size_t width) const {
    // Testing the offset first keeps the subtraction from wrapping below zero.
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    std::uint32_t value = 0;
    // Works from the highest byte down: the bytes 0x34 0x12 with width 2 give 0x1234. The width
    // may be at most 4, or high bytes would be shifted out.
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }

 private:
  std::string_view bytes_;
};

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_offset = 0;
};

// The end-of-central-directory record nearest the end (the only candidate),
// with a comment that ends the file, one disk, and a directory that ends
// where the record begins.
std::optional<EndRecord> find_end_record(std::string_view bytes) {
  if (bytes.size() < kEndRecordBytes) return std::nullopt;
  const std::size_t last = bytes.size() - kEndRecordBytes;
  // For a file of 100000 bytes, last is 99978 and first is 34443; a shorter file is searched from
  // its beginning.
  const std::size_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
  std::optional<std::size_t> found;
  // The decrement sits in the condition, so the loop tests last, then each lower offset down to
  // first, and also ends properly when first is 0.
  for (std::size_t at = last + 1; at-- > first;) {
    if (bytes.compare(at, kEndRecord.size(), kEndRecord) == 0) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;
  const LittleEndian le(bytes);
  const std::size_t at = *found;
  const auto disk = le.read(at + 4, 2), directory_disk = le.read(at + 6, 2);
  const auto disk_entries = le.read(at + 8, 2), total = le.read(at + 10, 2);
  const auto size = le.read(at + 12, 4), offset = le.read(at + 16, 4), comment = le.read(at + 20, 2);
  if (!disk || !directory_disk || !disk_entries || !total || !size || !offset || !comment) return std::nullopt;
  // The sum is made in 64 bits so that two large 32-bit fields cannot wrap into a match. A ZIP64
  // archive fails here as well, because its extra records stand between the directory and this
  // record.
  if (*comment != bytes.size() - at - kEndRecordBytes || *disk != 0 || *directory_disk != 0 ||
      *disk_entries != *total || std::uint64_t{*offset} + *size != at) {
    return std::nullopt;
  }
  return EndRecord{*total, *offset};
}

// The raw name bytes of each central-directory header, in order: the names
// exactly as stored, NUL bytes included, which the reader's C strings cannot
// carry.
std::optional<std::vector<std::string_view>> raw_entry_names(std::string_view bytes, const EndRecord& record) {
  // The returned views point into the given bytes and are valid only as long as those are.
  const LittleEndian le(bytes);
  std::vector<std::string_view> names;
  std::uint64_t at = record.directory_offset;
  for (std::uint64_t i = 0; i < record.entries; ++i) {
    if (at > bytes.size() || bytes.size() - at < kCentralHeaderBytes ||
        bytes.compare(at, kCentralHeader.size(), kCentralHeader) != 0) {
      return std::nullopt;
    }
    // The lengths of the name, the extra field and the comment; the name follows the 46 fixed
    // bytes directly.
    const auto n = le.read(at + 28, 2), m = le.read(at + 30, 2), k = le.read(at + 32, 2);
    if (!n || !m || !k || at + kCentralHeaderBytes + *n > bytes.size()) return std::nullopt;
    names.push_back(bytes.substr(at + kCentralHeaderBytes, *n));
    // A 9-byte name with no extra field or comment moves on by 55 bytes. A step past the end is
    // caught at the top of the loop before another header is read.
    at += kCentralHeaderBytes + *n + *m + *k;
  }
  return names;
}

struct ZipCloser {
  // Closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { base::ignore_result(zip_fclose(file), "a read-only entry"); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The reader over bytes that outlive it; none when it refuses them.
ZipHandle open_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; it stays the property of the string.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  // A successful open takes over the source; after a failed one it still belongs to this function
  // and has to be freed.
  if (source && !archive) zip_source_free(source);
  zip_error_fini(&error);
  return ZipHandle(archive);
}

// A Unix file type other than a regular file or a folder (a link, a device,
// a pipe, a socket); entries without a Unix mode pass.
bool has_refused_file_type(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  if (system != ZIP_OPSYS_UNIX) return false;
  // Unix systems keep the file mode in the upper 16 bits: 0xA1FF0000 gives mode 0xA1FF and type
  // 0xA000, a link. Type 0 means that no type was recorded, and passes.
  const mode_t type = (attributes >> 16) & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

}  // namespace

base::Result<WordArchiveListing> list_word_archive(std::shared_ptr<const std::string> bytes, std::string display_path) {
  const std::string_view data = *bytes;
  const auto record = find_end_record(data);
  if (!record) return fail(kInvalidArchive);
  // An archive without entries also gets the limit code; "archive-empty" below is for one that has
  // entries but no Word document.
  if (record->entries < 1 || record->entries > kMaxArchiveEntries) return fail(kArchiveLimit);
  auto digest = os::sha256_hex(data);
  if (!digest) return fail(kInvalidArchive);
  const auto raw_names = raw_entry_names(data, *record);
  if (!raw_names) return fail(kInvalidArchive);
  ZipHandle archive = open_zip(*bytes);
  // The two counts must agree, because the loop uses one index for both the raw names and libzip's
  // entries.
  if (!archive || zip_get_num_entries(archive.get(), 0) != static_cast<zip_int64_t>(record->entries)) {
    return fail(kInvalidArchive);
  }

  WordArchiveListing listing;
  listing.display_path = std::move(display_path);
  listing.digest = std::move(*digest);
  listing.byte_length = data.size();
  std::set<std::string> keys;
  std::uint64_t declared_total = 0;
  for (zip_uint64_t index = 0; index < record->entries; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    const char* reader_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    // The size and the two methods may be read only when libzip marks them as filled in, so all
    // three flags are required.
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || reader_name == nullptr ||
        (stat.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD)) !=
            (ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD)) {
      return fail(kInvalidArchive);
    }
    const std::string_view raw = (*raw_names)[index];
    // libzip's name ends at the first NUL. A stored name with a NUL inside is therefore longer
    // than the reader's and is refused.
    if (raw != std::string_view(reader_name)) return fail(kInvalidArchive);
    std::string name = decode_entry_name(raw);
    if (!is_acceptable_entry_name(name)) return fail(kInvalidArchive);
    // insert reports false for a key already there, so names that differ only in case count as
    // duplicates.
    if (!keys.insert(entry_duplicate_key(name)).second) return fail(kInvalidArchive);
    if (stat.encryption_method != ZIP_EM_NONE) return fail(kInvalidArchive);
    if (has_refused_file_type(archive.get(), index)) return fail(kInvalidArchive);
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) return fail(kInvalidArchive);
    // Compared with what is left of the limit, so the addition cannot overflow. Folders and
    // skipped files count towards the total too.
    if (stat.size > kMaxDeclaredArchiveTotal - declared_total) return fail(kArchiveLimit);
    declared_total += stat.size;
    // Folders are neither listed nor counted as skipped.
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    const auto extension = lower_extension(name);
    if (extension && (*extension == "doc" || *extension == "docx")) {
      // The count is tested before adding, so a full list is refused only when a further document
      // turns up.
      if (stat.size > kMaxDocumentEntryBytes || listing.documents.size() == kMaxListedDocuments) {
        return fail(kArchiveLimit);
      }
      listing.documents.push_back({std::move(name), stat.size, index});
    } else {
      ++listing.skipped;
    }
  }
  if (listing.documents.empty()) return fail("word-render:archive-empty");
  // Moved in last; the shared string itself stays where it is, and later extraction reads from it.
  listing.bytes = std::move(bytes);
  return listing;
}

base::Result<WordArchiveListing> read_word_archive(os::Env& env, std::string_view path) {
  auto canonical = open_word_input(env, path, true);
  if (!canonical) return fail(canonical.error());
  // One read supplies both the digest and the entries, so they describe the same bytes even if the
  // file changes afterwards.
  auto bytes = env.read_file(*canonical, kMaxArchiveBytes, os::Follow::No);
  if (!bytes) return fail(bytes.error().code == EFBIG ? kArchiveLimit : kInvalidArchive);
  return list_word_archive(std::make_shared<const std::string>(std::move(*bytes)),
                           payload::display_path_string(*canonical));
}

base::Result<std::string> read_archive_entry(const WordArchiveListing& listing, const WordZipEntry& entry,
                                             const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  ZipHandle archive = open_zip(*listing.bytes);
  if (!archive) return fail(kInvalidArchive);
  // Declared after the archive and so destroyed before it: the entry is closed while its archive
  // is still open.
  ZipFileHandle file(zip_fopen_index(archive.get(), entry.index, 0));
  if (!file) return fail(kInvalidArchive);
  std::string out;
  std::string block(kExtractBlockBytes, '\0');
  while (true) {
    // Asked before each block, so a cancel takes effect after at most one more block.
    if (cancelled()) return fail("word-render:cancelled");
    const zip_int64_t count = zip_fread(file.get(), block.data(), block.size());
    if (count < 0) return fail(kInvalidArchive);
    if (count == 0) break;
    const auto produced = static_cast<std::uint64_t>(count);
    // The declared size is not relied on: with 100 bytes declared and 90 unpacked, a block of 20
    // is refused before it is appended. The first test keeps the fixed limit whatever size was
    // declared.
    if (produced > kMaxDocumentEntryBytes - out.size() || out.size() + produced > entry.size) {
      return fail(kArchiveLimit);
    }
    out.append(block.data(), static_cast<std::size_t>(count));
  }
  // An entry that ends before its declared size is refused too.
  if (out.size() != entry.size) return fail(kInvalidArchive);
  return out;
}

base::Result<std::string> extract_word_archive_entry(os::Env& env, WordArchiveCache& cache,
                                                     const payload::WordArchiveInput& input,
                                                     const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load()) return fail("word-render:cancelled");
  // The key is the path text as given, so two spellings of one archive are read and counted
  // separately.
  auto found = cache.listings.find(input.archive_path);
  if (found == cache.listings.end()) {
    auto listing = read_word_archive(env, input.archive_path);
    if (!listing) return fail(listing.error());
    const std::uint64_t length = listing->byte_length;
    // The sum stops at UINT64_MAX instead of wrapping to a small number that would pass the limit.
    // It stays raised after a refusal, so archives not yet cached are refused from then on.
    cache.archive_bytes = length > UINT64_MAX - cache.archive_bytes ? UINT64_MAX : cache.archive_bytes + length;
    if (cache.archive_bytes > cache.archive_limit) return fail(kArchiveLimit);
    found = cache.listings.emplace(input.archive_path, std::make_shared<const WordArchiveListing>(std::move(*listing)))
                .first;
  }
  const WordArchiveListing& listing = *found->second;
  // The caller's hash must match the listing, cached or new, so an entry chosen from other archive
  // contents is not unpacked.
  if (listing.digest != input.archive_hash) return fail("word-render:archive-changed");
  const WordZipEntry* entry = nullptr;
  for (const auto& document : listing.documents) {
    if (document.entry_name == input.entry_name) {
      entry = &document;
      break;
    }
  }
  if (entry == nullptr) return fail(kInvalidArchive);
  const bool overflow = entry->size > UINT64_MAX - cache.extracted_bytes;
  // The declared size is charged before unpacking and is not given back on failure; the same entry
  // extracted twice counts twice.
  cache.extracted_bytes = overflow ? UINT64_MAX : cache.extracted_bytes + entry->size;
  if (overflow || cache.extracted_bytes > cache.extracted_limit) return fail(kArchiveLimit);
  return read_archive_entry(listing, *entry, cancel);
}

std::string word_archive_identity(const payload::WordArchiveInput& input) {
  // Both the path and the entry name go in, so equal entry names in two archives give different
  // identities.
  std::string identity = "zip:[";
  payload::write_string(identity, input.archive_path);
  identity += ',';
  payload::write_string(identity, input.entry_name);
  identity += ']';
  return identity;
}

base::Result<WordZipInspectionResult> inspect_word_zip(base::Runtime& runtime, os::Env& env, std::string path) {
  // Reading and hashing run as a blocking task. env is captured by reference, which holds because
  // join is called before this function returns.
  auto handle = runtime.spawn_blocking([&env, path = std::move(path)]() -> base::Result<WordZipInspectionResult> {
    auto listing = read_word_archive(env, path);
    if (!listing) return fail(listing.error());
    return WordZipInspectionResult{std::move(listing->display_path), std::move(listing->digest),
                                   std::move(listing->documents), listing->skipped};
  });
  auto outcome = handle.join();
  // No outcome means the task itself gave no result; an error from the listing arrives inside the
  // outcome with its own code.
  if (!outcome) return fail(kInvalidArchive);
  return std::move(*outcome);
}

}  // namespace native_runtime::office::word
