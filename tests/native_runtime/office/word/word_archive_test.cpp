// Word archives written by Python's zipfile (and patched where no archiver
// would write such bytes): the listing, whole-archive refusals, extraction
// under its limits, the cache and the entry identity.
#include "native_runtime/office/word/archive/word_archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/office/word/archive/entry_names.h"
#include "office_fixtures.h"
#include "payload/path_rules.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "zip_patch.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
using office_test::ZipEntry;
using office_test::ZipPatch;

// Writes zip files into a temporary home, damages some of them, and checks what the listing and
// the extraction make of them. The fixture's helpers turn either outcome into one string, so most
// tests compare a code or a bracketed summary. Extraction takes an input made of path, entry name
// and archive hash, together with a cache that holds the archives already read and running totals
// checked against limits. The hash comes from the sha256sum program, whose output starts with 64
// hex digits, so it is independent of the code under test. The last tests check entry names and
// identities without any archive.
std::string sha256sum(const fs::path& path) {
  return office_test::run_program("sha256sum", {path.string()}, path.parent_path()).substr(0, 64);
}

// Text that deflates well and is not all one byte.
std::string filler(std::size_t bytes) {
  std::string text;
  // The line number runs from 0 to 96 and starts again, so the text repeats enough to deflate
  // well. The last line is then cut to give exactly the number of bytes asked for.
  for (std::size_t i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i % 97) + " of the document\n";
  text.resize(bytes);
  return text;
}

// Archives go into the home's documents folder, and each test gets a fresh home, so names such as
// docs.zip can be used again from test to test.
class WordArchive : public ::testing::Test {
 protected:
  fs::path zip(const std::string& name, const std::vector<ZipEntry>& entries, bool deflate = false,
               std::string_view comment = {}) {
    const fs::path path = home_.documents() / name;
    office_test::write_zip(path, entries, deflate, comment);
    return path;
  }
  // Lists without extracting. A success reads like "<listed 2>", and the angle brackets keep it
  // apart from an error code.
  std::string code_of(const fs::path& path) {
    auto listing = word::read_word_archive(home_.env(), path.string());
    return listing ? "<listed " + std::to_string(listing->documents.size()) + ">" : listing.error();
  }
  // Hashes the archive as it is at the moment of the call. A test that patches a file must call
  // this after the patch, or extraction reports a changed archive before it reaches the rule under
  // test. ChangedArchive takes its input first for just that reason.
  payload::WordArchiveInput input(const fs::path& archive, const std::string& entry) {
    return {archive.string(), entry, sha256sum(archive)};
  }
  // Reports the size and not the bytes, as in "<12 bytes>"; tests that care about the content call
  // the extraction directly.
  std::string extract_code(word::WordArchiveCache& cache, const payload::WordArchiveInput& in,
                           const std::atomic<bool>* cancel = nullptr) {
    auto bytes = word::extract_word_archive_entry(home_.env(), cache, in, cancel);
    return bytes ? "<" + std::to_string(bytes->size()) + " bytes>" : bytes.error();
  }

  test_support::TempHome home_{"word-archive"};
};

TEST_F(WordArchive, ListsTheWordDocuments) {
  const fs::path path = zip("docs.zip", {{"docs/Q1.docx", "first"},
                                         {"docs/Q2.DOC", "second!"},
                                         {"img/", ""},
                                         {"img/a.png", "png"},
                                         {"notes.txt", "notes"},
                                         {"docs/.docx", "no extension"}});
  base::Runtime runtime(1);
  auto result = word::inspect_word_zip(runtime, home_.env(), path.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->archive_path, payload::display_path_string(fs::canonical(path)));
  EXPECT_EQ(result->archive_hash, sha256sum(path));
  ASSERT_EQ(result->entries.size(), 2u);
  EXPECT_EQ(result->entries[0].entry_name, "docs/Q1.docx");
  EXPECT_EQ(result->entries[0].size, 5u);
  EXPECT_EQ(result->entries[1].entry_name, "docs/Q2.DOC");
  EXPECT_EQ(result->entries[1].size, 7u);
  // The three are img/a.png, notes.txt and docs/.docx, whose leading dot does not start an
  // extension. The folder entry img/ is counted neither as a document nor as skipped.
  EXPECT_EQ(result->skipped, 3u);

  // A path with no file behind it is bad input, with another code than a file that is there but
  // breaks the archive rules.
  auto refused = word::inspect_word_zip(runtime, home_.env(), (home_.documents() / "missing.zip").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "word-render:invalid-input");
}

// Most rows pair a good document with one bad entry, to show that a single bad entry refuses the
// archive, even when it is a .txt file that would just be skipped. Device names count with any
// extension and in any folder, and names that differ by case alone collide. The number 12 is zip's
// method for bzip2, and the octal modes mark a symbolic link and a named pipe. The last row shows
// that plain file and folder modes pass.
TEST_F(WordArchive, RefusedAsAWhole) {
  const ZipEntry good{"ok.docx", "fine"};
  const struct {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string code;
  } rows[] = {
      {"lpt9.zip", {good, {"sub/LPT9.report.doc", "x"}}, "word-render:invalid-archive"},
      {"con.zip", {good, {"con.docx", "x"}}, "word-render:invalid-archive"},
      {"dot.zip", {good, {"a./b.docx", "x"}}, "word-render:invalid-archive"},
      {"blank.zip", {good, {"x /y.docx", "x"}}, "word-render:invalid-archive"},
      {"absolute.zip", {good, {"/x.docx", "x"}}, "word-render:invalid-archive"},
      {"climb.zip", {good, {"../x.docx", "x"}}, "word-render:invalid-archive"},
      {"double.zip", {good, {"a//b.docx", "x"}}, "word-render:invalid-archive"},
      {"backslash.zip", {good, {"a\\b.docx", "x"}}, "word-render:invalid-archive"},
      {"colon.zip", {good, {"a:b.txt", "x"}}, "word-render:invalid-archive"},
      {"control.zip", {good, {"a\x01.txt", "x"}}, "word-render:invalid-archive"},
      {"case.zip", {{"Docs/A.docx", "x"}, {"docs/a.DOCX", "y"}}, "word-render:invalid-archive"},
      {"folder-file.zip", {good, {"docs/", ""}, {"DOCS", "x"}}, "word-render:invalid-archive"},
      // Full lower-casing: U+0130 becomes "i" and U+0307.
      {"dotted.zip", {{"\u0130.docx", "x"}, {"i\u0307.docx", "y"}}, "word-render:invalid-archive"},
      {"bzip2.zip", {good, {"b.docx", "x", 12}}, "word-render:invalid-archive"},
      {"symlink.zip", {good, {"link.docx", "target", std::nullopt, 0120777}}, "word-render:invalid-archive"},
      {"fifo.zip", {good, {"pipe.txt", "", std::nullopt, 0010644}}, "word-render:invalid-archive"},
      {"empty.zip", {{"docs/", ""}, {"readme.txt", "read me"}}, "word-render:archive-empty"},
      {"nothing.zip", {}, "word-render:archive-limit"},
      {"modes.zip", {{"a.docx", "x", std::nullopt, 0100644}, {"d/", "", std::nullopt, 040755}}, "<listed 1>"},
  };
  for (const auto& row : rows) EXPECT_EQ(code_of(zip(row.name, row.entries)), row.code) << row.name;
  // Twenty-two bytes are a bare end-of-directory record, so this is a well-formed zip with no
  // entries. It gets archive-limit, while an archive that has entries but no Word document gets
  // archive-empty.
  EXPECT_EQ(fs::file_size(home_.documents() / "nothing.zip"), 22u);
}

TEST_F(WordArchive, PatchedBytes) {
  const std::vector<ZipEntry> entries = {{"a.docx", "first"}, {"readme.txt", "read me"}};
  const fs::path encrypted = zip("encrypted.zip", entries);
  // Bit 0 of the general purpose flags marks an entry as encrypted.
  ZipPatch(encrypted).set_flags(0, 0x0001);
  EXPECT_EQ(code_of(encrypted), "word-render:invalid-archive");

  // The comment must end the file.
  const fs::path trailing = zip("trailing.zip", entries, false, "abcd");
  // Listed first with its comment intact, so the refusal below can come only from the two added
  // bytes. The record still declares four comment bytes, and six now follow it.
  EXPECT_EQ(code_of(trailing), "<listed 1>");
  ZipPatch(trailing).append("xy");
  EXPECT_EQ(code_of(trailing), "word-render:invalid-archive");

  const fs::path total = zip("total.zip", entries);
  // The other entry, "first", is 5 bytes, so this size takes the declared total one byte over the
  // limit, and the next case lands exactly on it. The patched entry is readme.txt, so entries that
  // are not documents count too. The sizes compared are the declared ones: the real content is a
  // few bytes in both cases.
  ZipPatch(total).set_declared_size(1, word::kMaxDeclaredArchiveTotal - 5 + 1);
  EXPECT_EQ(code_of(total), "word-render:archive-limit");
  const fs::path at_total = zip("at-total.zip", entries);
  ZipPatch(at_total).set_declared_size(1, word::kMaxDeclaredArchiveTotal - 5);
  EXPECT_EQ(code_of(at_total), "<listed 1>");

  const fs::path big = zip("big.zip", entries);
  // Entry 0 is the document, so this meets the limit for a single document, one byte over.
  ZipPatch(big).set_declared_size(0, word::kMaxDocumentEntryBytes + 1);
  EXPECT_EQ(code_of(big), "word-render:archive-limit");

  // A NUL byte inside a stored name, which a C string would cut short.
  const fs::path nul = zip("nul.zip", {{"aXb.docx", "x"}});
  // The X is replaced by one byte, which keeps the name's length and every offset as they were.
  // The explicit 8 is needed because a string built from the literal alone would end at the NUL.
  ZipPatch(nul).set_name(0, std::string("a\0b.docx", 8));
  EXPECT_EQ(code_of(nul), "word-render:invalid-archive");

  // Raw bytes that are not UTF-8 are read as code page 437.
  const fs::path oem = zip("oem.zip", {{"docs/Xbersicht.docx", "x"}});
  // Byte 0x9A is a capital U with diaeresis in code page 437 and cannot start a UTF-8 character.
  // The literal is split because "b" is a hex digit and would otherwise be taken into the escape.
  ZipPatch(oem).set_name(0, "docs/\x9a" "bersicht.docx");
  auto listing = word::read_word_archive(home_.env(), oem.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->documents.at(0).entry_name, "docs/\u00dcbersicht.docx");
}

TEST_F(WordArchive, DocumentCountLimit) {
  std::vector<ZipEntry> entries;
  // The names must differ, or the rule on duplicates would refuse the archive before the count
  // matters. Twenty documents pass and the twenty-first refuses them all.
  for (int i = 0; i < 20; ++i) entries.push_back({"d" + std::to_string(i) + ".docx", "x"});
  EXPECT_EQ(code_of(zip("twenty.zip", entries)), "<listed 20>");
  entries.push_back({"d20.docx", "x"});
  EXPECT_EQ(code_of(zip("twenty-one.zip", entries)), "word-render:archive-limit");
}

TEST_F(WordArchive, ExtractsTheEntryBytes) {
  const std::string large = filler(300000);
  // The 8 asks for deflate on this entry alone, so one archive covers both stored and compressed
  // data.
  const fs::path path = zip("docs.zip", {{"a.docx", "stored bytes"},
                                         {"big.docx", large, 8},
                                         {"img/", ""},
                                         {"notes.txt", "notes"}});
  word::WordArchiveCache cache;
  auto stored = word::extract_word_archive_entry(home_.env(), cache, input(path, "a.docx"), nullptr);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "stored bytes");
  auto deflated = word::extract_word_archive_entry(home_.env(), cache, input(path, "big.docx"), nullptr);
  ASSERT_TRUE(deflated) << deflated.error();
  EXPECT_EQ(*deflated, large);

  // A folder, a file that is no Word document and a name in the wrong case get the same code.
  // Lookup is by exact name, although the check for duplicates ignores case.
  EXPECT_EQ(extract_code(cache, input(path, "img/")), "word-render:invalid-archive");
  EXPECT_EQ(extract_code(cache, input(path, "notes.txt")), "word-render:invalid-archive");
  EXPECT_EQ(extract_code(cache, input(path, "A.docx")), "word-render:invalid-archive");
  // The archive is already in the cache by now, so the flag is honoured even when nothing has to
  // be read. The same cache works again once the flag is cleared.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(extract_code(cache, input(path, "a.docx"), &cancel), "word-render:cancelled");
  cancel = false;
  EXPECT_EQ(extract_code(cache, input(path, "a.docx"), &cancel), "<12 bytes>");
}

TEST_F(WordArchive, ChangedArchive) {
  const fs::path path = zip("docs.zip", {{"a.docx", "document"}, {"notes.txt", "notes"}});
  // The hash is taken here, before the patch, and stands for what the user chose.
  const auto before = input(path, "a.docx");
  word::WordArchiveCache first;
  EXPECT_EQ(extract_code(first, before), "<8 bytes>");
  {
    // The changed byte belongs to notes.txt and not to the document asked for: the hash covers the
    // whole archive, so any change counts. The inner block ends the patch object before the file
    // is read again.
    ZipPatch patch(path);
    patch.flip_byte(patch.data_offset(1));
  }
  // A new cache has to read the file and so sees the new bytes. The first cache holds the archive
  // from before and does not go back to the disk.
  word::WordArchiveCache second;
  EXPECT_EQ(extract_code(second, before), "word-render:archive-changed");
  // The batch that read it before keeps what it read.
  EXPECT_EQ(extract_code(first, before), "<8 bytes>");
}

// In each case the hash is taken after the patch, so the failure is about size and not about a
// changed archive. More bytes than declared is archive-limit: 300000 come out where 100000 were
// promised. Fewer is invalid-archive: 300000 where 301000 were promised, or 12 stored bytes where
// 20 were.
TEST_F(WordArchive, EntriesThatLieAboutTheirSize) {
  const std::string large = filler(300000);
  const fs::path fewer = zip("fewer.zip", {{"a.docx", large, 8}});
  ZipPatch(fewer).set_declared_size(0, 100000);
  word::WordArchiveCache cache;
  EXPECT_EQ(extract_code(cache, input(fewer, "a.docx")), "word-render:archive-limit");

  const fs::path more = zip("more.zip", {{"a.docx", large, 8}});
  ZipPatch(more).set_declared_size(0, 300000 + 1000);
  EXPECT_EQ(extract_code(cache, input(more, "a.docx")), "word-render:invalid-archive");

  const fs::path stored_more = zip("stored-more.zip", {{"a.docx", "twelve bytes"}});
  ZipPatch(stored_more).set_declared_size(0, 20);
  EXPECT_EQ(extract_code(cache, input(stored_more, "a.docx")), "word-render:invalid-archive");
}

TEST_F(WordArchive, CacheTotals) {
  const fs::path first = zip("a1.zip", {{"a.docx", "document one"}});
  const std::uint64_t size = fs::file_size(first);
  std::vector<fs::path> archives = {first};
  for (int i = 2; i <= 4; ++i) {
    archives.push_back(home_.documents() / ("a" + std::to_string(i) + ".zip"));
    // The copies hold the same bytes under other paths, and each path is counted as an archive of
    // its own. Equal sizes let the limit be put as a whole number of archives.
    fs::copy_file(first, archives.back());
  }
  // Used here just to count reads; it passes calls on to the home's environment.
  test_support::FaultEnv env(home_.env());
  word::WordArchiveCache cache;
  cache.archive_limit = 3 * size;
  auto extract = [&](const fs::path& archive) {
    auto bytes = word::extract_word_archive_entry(env, cache, input(archive, "a.docx"), nullptr);
    return bytes ? *bytes : bytes.error();
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(extract(archives[i]), "document one");
  EXPECT_EQ(extract(archives[3]), "word-render:archive-limit");
  EXPECT_EQ(cache.listings.size(), 3u);
  // The size is added before the limit is checked and is not taken back, so the total stands at
  // four archives while three are kept.
  EXPECT_EQ(cache.archive_bytes, 4 * size);
  // Loaded archives still give their entries, without another read.
  const int reads = env.calls(test_support::FaultEnv::Op::Read);
  EXPECT_EQ(extract(archives[0]), "document one");
  EXPECT_EQ(extract(archives[2]), "document one");
  EXPECT_EQ(env.calls(test_support::FaultEnv::Op::Read), reads);
  // The refused archive was not stored, so asking again does not find it in the cache and it is
  // refused once more.
  EXPECT_EQ(extract(archives[3]), "word-render:archive-limit");

  // The extracted total, the same way.
  word::WordArchiveCache small;
  // "document one" is 12 bytes, so two extractions fit exactly. Taking the same entry again counts
  // again: the third call would make 36 and is refused, and the 36 stays in the total.
  small.extracted_limit = 2 * 12;
  auto from_small = [&](const fs::path& archive) {
    auto bytes = word::extract_word_archive_entry(env, small, input(archive, "a.docx"), nullptr);
    return bytes ? *bytes : bytes.error();
  };
  EXPECT_EQ(from_small(first), "document one");
  EXPECT_EQ(from_small(first), "document one");
  EXPECT_EQ(from_small(first), "word-render:archive-limit");
  EXPECT_EQ(small.extracted_bytes, 3u * 12);
}

TEST_F(WordArchive, OneReadPerArchive) {
  const fs::path path = zip("docs.zip", {{"a.docx", "first"}, {"b.docx", "second"}});
  test_support::FaultEnv env(home_.env());
  word::WordArchiveCache cache;
  ASSERT_TRUE(word::extract_word_archive_entry(env, cache, input(path, "a.docx"), nullptr));
  ASSERT_TRUE(word::extract_word_archive_entry(env, cache, input(path, "b.docx"), nullptr));
  // Both entries come from a single read of the archive. The sha256sum runs behind input are
  // separate programs and do not show up in this count.
  EXPECT_EQ(env.calls(test_support::FaultEnv::Op::Read), 1);
}

TEST(WordArchiveIdentity, Escapes) {
  EXPECT_EQ(word::word_archive_identity({"C:\\Docs\\a.zip", "folder/b.docx", ""}),
            "zip:[\"C:\\\\Docs\\\\a.zip\",\"folder/b.docx\"]");
  EXPECT_EQ(word::word_archive_identity({"/d/a.zip", "t\tu\x01v\"\u00e9\x7f.docx", ""}),
            "zip:[\"/d/a.zip\",\"t\\tu\\u0001v\\\"\u00e9\x7f.docx\"]");
  EXPECT_EQ(word::word_archive_identity({"\b\f\n\r\x1f", "", ""}), "zip:[\"\\b\\f\\n\\r\\u001f\",\"\"]");
}

// The limits are in bytes: 1024 for the name without its closing slash, and 255 for one part. So
// the longest name plus "/" passes at 1025 bytes, while the same name plus "b" does not. A device
// name is compared up to the first dot, which refuses aux.tar.gz but lets auxiliary.docx, com0 and
// lpt10 through. U+0085 is a control character and is refused; U+00A0, a no-break space, is not.
TEST(WordEntryNames, Rules) {
  std::string longest;  // 1024 bytes in five parts of 204
  for (int i = 0; i < 5; ++i) longest += (i ? "/" : "") + std::string(204, 'a');
  const struct {
    std::string name;
    bool accepted;
  } rows[] = {
      {"docs/a.docx", true},
      {"docs/", true},
      {"docs//", false},
      {"", false},
      {"/", false},
      {longest, true},
      {longest + "/", true},
      {longest + "b", false},
      {std::string(255, 'a') + "/b", true},
      {std::string(256, 'a') + "/b", false},
      {"./a.docx", false},
      {"a/./b", false},
      {"com0.docx", true},
      {"lpt10.doc", true},
      {"COM9", false},
      {"aux.tar.gz", false},
      {"auxiliary.docx", true},
      {"a\u0085b", false},
      {"a\u00a0b", true},
      {"a\x7f" "b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\"b", false},
      {"Ünïcödé/文件.docx", true},
  };
  for (const auto& row : rows) EXPECT_EQ(word::is_acceptable_entry_name(row.name), row.accepted) << row.name;
  // The key drops all closing slashes and lower-cases letters beyond ASCII too, so a folder and a
  // file of the same name get equal keys.
  EXPECT_EQ(word::entry_duplicate_key("Docs/ÄB.DOCX//"), "docs/äb.docx");
}

TEST(WordEntryNames, CodePage437MatchesPython) {
  test_support::TempDir dir("cp437");
  // Python's own cp437 codec gives the expected text for bytes 32 to 255, which saves keeping a
  // second copy of the table here.
  const std::string python = office_test::run_program(
      "/usr/bin/python3", {"-c", "import sys; sys.stdout.buffer.write(bytes(range(32, 256)).decode('cp437').encode())"},
      dir.path());
  std::string high;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
  std::string low;
  for (int byte = 32; byte < 0x80; ++byte) low += static_cast<char>(byte);
  // Bytes that are not UTF-8 as a whole, so the table is used.
  EXPECT_EQ(word::decode_entry_name(low + high), python);
  // Names that are valid UTF-8 come back unchanged. The accented letter is two bytes that code
  // page 437 would read as two other characters, so the UTF-8 check has to come first.
  EXPECT_EQ(word::decode_entry_name("plain/ascii.docx"), "plain/ascii.docx");
  EXPECT_EQ(word::decode_entry_name("\u00e9.docx"), "\u00e9.docx");
}

}  // namespace
