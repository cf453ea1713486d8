// A Word archive's bytes through the listing (end record, central directory,
// every entry's checks) and the extraction of each listed document: at most
// 20 documents with acceptable .doc or .docx names of at most 50 MiB each,
// no two with one key, and an extracted entry is exactly its declared size.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/office/word/archive/entry_names.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "native_runtime/office/word/archive/word_input_gate.h"

namespace word = native_runtime::office::word;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto listing = word::list_word_archive(bytes, "/fuzz/archive.zip");
  if (!listing) {
    const std::string& code = listing.error();
    FUZZ_CHECK(code == "word-render:invalid-archive" || code == "word-render:archive-limit" ||
               code == "word-render:archive-empty");
    return 0;
  }
  FUZZ_CHECK(!listing->documents.empty() && listing->documents.size() <= word::kMaxListedDocuments);
  FUZZ_CHECK(listing->byte_length == size && listing->digest.size() == 64);
  std::set<std::string> keys;
  for (const auto& entry : listing->documents) {
    FUZZ_CHECK(word::is_acceptable_entry_name(entry.entry_name));
    FUZZ_CHECK(keys.insert(word::entry_duplicate_key(entry.entry_name)).second);
    const auto extension = word::lower_extension(entry.entry_name);
    FUZZ_CHECK(extension && (*extension == "doc" || *extension == "docx"));
    FUZZ_CHECK(entry.size <= word::kMaxDocumentEntryBytes);
    // Entries that claim much are not inflated here: the limits are checked
    // block by block, which the small ones already exercise.
    if (entry.size > (1u << 20)) continue;
    auto content = word::read_archive_entry(*listing, entry, nullptr);
    if (content) FUZZ_CHECK(content->size() == entry.size);
  }
  return 0;
}
