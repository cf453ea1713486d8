#pragma once
// Word documents inside ZIP archives. An archive is read whole into memory
// (at most 50 MiB), its end record and central directory checked, and its
// .doc and .docx entries listed; one entry is inflated into memory when a
// job needs it. Nothing is unpacked to disk. Whatever sizes an archive
// declares or its entries really produce, the limits below bound the memory
// and the work; an archive with unsafe names, links, encryption or another
// compression than stored and deflate is refused as a whole.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/office_records.h"

namespace os {
class Env;
}
namespace base {
class Runtime;
}

namespace native_runtime::office::word {

inline constexpr std::uint64_t kMaxArchiveBytes = 52428800;
inline constexpr std::uint64_t kMaxArchiveEntries = 1000;
inline constexpr std::uint64_t kMaxDeclaredArchiveTotal = 209715200;
inline constexpr std::uint64_t kMaxDocumentEntryBytes = 52428800;
inline constexpr std::size_t kMaxListedDocuments = 20;
inline constexpr std::uint64_t kMaxCacheArchiveBytes = 209715200;
inline constexpr std::uint64_t kMaxCacheExtractedBytes = 209715200;
inline constexpr std::size_t kExtractBlockBytes = 65536;

struct WordZipEntry {
  std::string entry_name;
  // The uncompressed size the central directory declares.
  std::uint64_t size = 0;
  // Where the entry stands in the central directory.
  std::uint64_t index = 0;
};

struct WordArchiveListing {
  // The archive as read, shared read-only with every entry reader.
  std::shared_ptr<const std::string> bytes;
  // The canonical path in display form.
  std::string display_path;
  // SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
  std::string digest;
  // In central-directory order, at most 20.
  std::vector<WordZipEntry> documents;
  // Entries that are files but no Word documents.
  std::uint64_t skipped = 0;
  std::uint64_t byte_length = 0;
};

// The archives one Word batch or one history request has read, by the
// archive path text exactly as its inputs carry it, and two totals that only
// grow: an amount is added before it is compared with its limit and stays
// added when the comparison fails.
struct WordArchiveCache {
  std::map<std::string, std::shared_ptr<const WordArchiveListing>, std::less<>> listings;
  std::uint64_t archive_bytes = 0;
  std::uint64_t extracted_bytes = 0;
  // The limits, lowered by tests.
  std::uint64_t archive_limit = kMaxCacheArchiveBytes;
  std::uint64_t extracted_limit = kMaxCacheExtractedBytes;
};

// The gate, the read (50 MiB + 1 at most), the digest and the checks of the
// end record, the central directory and every entry. Errors:
// the gate's codes, "word-render:invalid-archive", "word-render:archive-limit",
// "word-render:archive-empty".
base::Result<WordArchiveListing> read_word_archive(os::Env& env, std::string_view path);

// The checks after the read, on bytes already in memory (of at most 50 MiB),
// for an archive whose canonical path shows as `display_path`.
base::Result<WordArchiveListing> list_word_archive(std::shared_ptr<const std::string> bytes, std::string display_path);

// The bytes of one listed document, through `cache`. `cancel`, when given, is
// looked at before anything else and before every 64 KiB block
// ("word-render:cancelled"). Other errors: those of read_word_archive,
// "word-render:archive-limit", "word-render:archive-changed" (the digest is
// not `archiveHash`), "word-render:invalid-archive".
base::Result<std::string> extract_word_archive_entry(os::Env& env, WordArchiveCache& cache,
                                                     const payload::WordArchiveInput& input,
                                                     const std::atomic<bool>* cancel);

// The inflated bytes of `entry` of `listing`, with the size rules of the
// extraction; `cancel` as there.
base::Result<std::string> read_archive_entry(const WordArchiveListing& listing, const WordZipEntry& entry,
                                             const std::atomic<bool>* cancel);

// zip:["<archivePath>","<entryName>"], each text with the program's JSON
// string escapes; compared byte for byte, never parsed.
std::string word_archive_identity(const payload::WordArchiveInput& input);

// What `inspect_word_zip` answers: the listing without its bytes.
struct WordZipInspectionResult {
  std::string archive_path;
  std::string archive_hash;
  std::vector<WordZipEntry> entries;
  std::uint64_t skipped = 0;
};

// read_word_archive as a job of `runtime`'s blocking pool, waited for;
// "word-render:invalid-archive" when the job itself failed.
base::Result<WordZipInspectionResult> inspect_word_zip(base::Runtime& runtime, os::Env& env, std::string path);

}  // namespace native_runtime::office::word
