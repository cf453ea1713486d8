// History items checked again against real files, links and archives of a
// temporary home.
#include "native_runtime/office/word/history/word_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "office_fixtures.h"
#include "os/digest.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "zip_patch.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
using payload::WordHistoryRequest;
using test_support::write_text;
using word::HistoryState;

// Expected hashes are computed from the same bytes a test writes, so no digest is hard-coded in
// the tables below.
std::string digest_of(std::string_view bytes) { return *os::sha256_hex(bytes); }

// Flattens one state to "source-state hash output-state bytes" so a whole answer compares as a
// list of strings. An absent hash prints as "null", which keeps it distinct from an empty one, as
// in "missing null missing 0".
std::string describe(const word::WordDocumentState& state) {
  return std::string(word::history_state_word(state.source_state)) + " " + state.source_hash.value_or("null") + " " +
         std::string(word::history_state_word(state.output_state)) + " " + std::to_string(state.output_bytes);
}

class WordHistory : public ::testing::Test {
 protected:
  fs::path docs() const { return home_.documents(); }
  // Keeps the order of the items. A refusal of the whole call becomes a one-element list holding
  // the error code, so a failed comparison prints that code.
  std::vector<std::string> inspect(const std::vector<WordHistoryRequest>& items) {
    auto states = word::inspect_history_items(home_.env(), items);
    if (!states) return {states.error()};
    std::vector<std::string> out;
    for (const auto& state : *states) out.push_back(describe(state));
    return out;
  }
  // Reports only whether the call as a whole was refused. "<answered>" cannot be mistaken for an
  // error code, and the states of the single items are ignored here.
  std::string refusal(const std::vector<WordHistoryRequest>& items) {
    auto states = word::inspect_history_items(home_.env(), items);
    return states ? "<answered>" : states.error();
  }

  test_support::TempHome home_{"word-history"};
};

TEST_F(WordHistory, FiveItems) {
  const std::string source = "the document";
  const std::string pdf = "%PDF-1.7 the output";
  write_text(docs() / "report.docx", source);
  write_text(docs() / "report.pdf", pdf);
  // These bytes differ from the ones behind the hash recorded in the item, which is what makes the
  // source "changed".
  write_text(docs() / "edited.docx", "edited since");
  write_text(docs() / "old.rtf", "rich text");
  fs::create_directories(docs() / "real");
  write_text(docs() / "real" / "linked.docx", source);
  // The link is a parent folder and linked.docx itself is a regular file, so the "unsafe" answer
  // comes from a link in the middle of the path.
  fs::create_directory_symlink(docs() / "real", docs() / "via-link");
  write_text(docs() / "empty.pdf", "");
  // Nine bytes: eight for "%PDF-1.7" and one for the newline. The item records a size of 5, so the
  // output is "changed" and the answer carries the real size, 9.
  write_text(docs() / "nine.pdf", "%PDF-1.7\n");

  // Each row gives input path, archive, source hash, output path, output hash and output size. A
  // nullopt hash or a size of 0 means that nothing was recorded to compare with.
  const std::vector<WordHistoryRequest> items = {
      {(docs() / "report.docx").string(), std::nullopt, digest_of(source), (docs() / "report.pdf").string(),
       digest_of(pdf), pdf.size()},
      {(docs() / "edited.docx").string(), std::nullopt, digest_of(source), std::nullopt, std::nullopt, 0},
      {(docs() / "deleted.docx").string(), std::nullopt, digest_of(source), std::nullopt, std::nullopt, 0},
      {(docs() / "old.rtf").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {(docs() / "via-link" / "linked.docx").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {(docs() / "report.docx").string(), std::nullopt, std::nullopt, (docs() / "empty.pdf").string(), std::nullopt, 0},
      {(docs() / "report.docx").string(), std::nullopt, std::nullopt, (docs() / "nine.pdf").string(), std::nullopt, 5},
  };
  // A changed source still reports its current hash, while a missing or unsafe one reports none.
  // Without a recorded hash a readable source is "available" and its hash is still computed. A bad
  // output leaves the source half of the answer as it was.
  EXPECT_EQ(inspect(items), (std::vector<std::string>{
                                "available " + digest_of(source) + " available " + std::to_string(pdf.size()),
                                "changed " + digest_of("edited since") + " missing 0",
                                "missing null missing 0",
                                "unsafe null missing 0",
                                "unsafe null missing 0",
                                "available " + digest_of(source) + " unavailable 0",
                                "available " + digest_of(source) + " changed 9",
                            }));
}

TEST_F(WordHistory, Outputs) {
  write_text(docs() / "a.docx", "a");
  write_text(docs() / "a.pdf", "%PDF-1.7 a");
  const std::string source = (docs() / "a.docx").string();
  const std::string output = (docs() / "a.pdf").string();
  // A well-formed hash of 64 lowercase hex digits, so the request passes validation and fails only
  // when compared with the file.
  const std::string wrong(64, 'a');
  // A folder with an accepted extension is "unavailable", whereas a wrong extension or a relative
  // path is "unsafe".
  fs::create_directory(docs() / "folder.pdf");
  const std::vector<WordHistoryRequest> items = {
      // No outputPath: "missing", even though a PDF is there.
      {source, std::nullopt, std::nullopt, std::nullopt, digest_of("%PDF-1.7 a"), 10},
      // Neither hash nor size recorded: readable is enough.
      {source, std::nullopt, std::nullopt, output, std::nullopt, 0},
      // Size not recorded: the hash alone decides.
      {source, std::nullopt, std::nullopt, output, wrong, 0},
      {source, std::nullopt, std::nullopt, output, std::nullopt, 10},
      {source, std::nullopt, std::nullopt, (docs() / "a.PDF").string(), std::nullopt, 0},
      {source, std::nullopt, std::nullopt, (docs() / "folder.pdf").string(), std::nullopt, 0},
      {source, std::nullopt, std::nullopt, (docs() / "a.docx").string(), std::nullopt, 0},
      {source, std::nullopt, std::nullopt, "relative.pdf", std::nullopt, 0},
  };
  const std::string a = "available " + digest_of("a") + " ";
  // The a.PDF row is "missing", not "unsafe": the uppercase extension is accepted, and then no
  // file of that name exists. This relies on a case-sensitive file system.
  EXPECT_EQ(inspect(items), (std::vector<std::string>{a + "missing 0", a + "available 10", a + "changed 10",
                                                      a + "available 10", a + "missing 0", a + "unavailable 0",
                                                      a + "unsafe 0", a + "unsafe 0"}));
}

TEST_F(WordHistory, SourceLimits) {
  write_text(docs() / "large.doc", "");
  // Growing an empty file to one byte over the limit avoids building the content in memory.
  fs::resize_file(docs() / "large.doc", word::kMaxHistorySourceBytes + 1);
  write_text(docs() / "empty.docx", "");
  // 4106 characters: short enough for the whole-call length check, which accepts 8192, but longer
  // than Linux allows for a path. The item alone becomes "unsafe" and its neighbours are still
  // answered.
  const std::string deep = "/" + std::string(4100, 'a') + ".docx";
  const std::vector<WordHistoryRequest> items = {
      {(docs() / "large.doc").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {(docs() / "empty.docx").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {deep, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {(docs() / "gone" / "a.docx").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  EXPECT_EQ(inspect(items), (std::vector<std::string>{"unavailable null missing 0", "unavailable null missing 0",
                                                      "unsafe null missing 0", "missing null missing 0"}));
}

TEST_F(WordHistory, ArchiveItems) {
  const fs::path archive = docs() / "docs.zip";
  office_test::write_zip(archive, {{"a.docx", "archived document"}, {"notes.txt", "notes"}});
  // Covers the bytes of the whole zip and is taken before the patch below, so it stands for what
  // history recorded earlier.
  const std::string hash = *os::sha256_hex(test_support::read_text(archive));
  // The input path is derived from the archive input because the two must agree; a mismatch
  // refuses the whole call, as WholeCallRefusals shows. An empty path selects docs.zip.
  auto item = [&](const std::string& entry, const std::string& archive_hash, const fs::path& path = {}) {
    const payload::WordArchiveInput input{(path.empty() ? archive : path).string(), entry, archive_hash};
    return WordHistoryRequest{word::word_archive_identity(input), input, digest_of("archived document"),
                              std::nullopt, std::nullopt, 0};
  };
  const fs::path empty = docs() / "empty.zip";
  // A readable zip without any Word document. Its item carries the hash of docs.zip, which cannot
  // match, yet the answer is "unavailable" and not "changed".
  office_test::write_zip(empty, {{"readme.txt", "nothing to convert"}});
  const std::vector<WordHistoryRequest> items = {
      item("a.docx", hash),
      item("b.docx", hash),
      item("notes.txt", hash),
      item("a.docx", hash, empty),
      item("a.docx", hash, docs() / "a.rar"),
  };
  // a.rar does not exist, but it is "unsafe" and not "missing", so the extension counts before
  // existence does.
  EXPECT_EQ(inspect(items), (std::vector<std::string>{"available " + digest_of("archived document") + " missing 0",
                                                      "unavailable null missing 0", "unavailable null missing 0",
                                                      "unavailable null missing 0", "unsafe null missing 0"}));

  // Rewritten but still a valid archive.
  {
    office_test::ZipPatch patch(archive);
    // One flipped byte is enough to break the match with the recorded archive hash. Unlike an
    // edited plain file, a changed archive reports no source hash.
    patch.flip_byte(patch.data_offset(1));
  }
  EXPECT_EQ(inspect({item("a.docx", hash)}), std::vector<std::string>{"changed null missing 0"});
}

// Malformed requests refuse the whole call, in contrast to bad files, which only affect the state
// of their own item.
TEST_F(WordHistory, WholeCallRefusals) {
  write_text(docs() / "a.docx", "a");
  const WordHistoryRequest good{(docs() / "a.docx").string(), std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, 0};
  // Puts an untouched item before the altered one, so a refusal shows that a single bad item is
  // enough to reject its valid neighbour too.
  auto with = [&](auto change) {
    WordHistoryRequest item = good;
    change(item);
    return std::vector<WordHistoryRequest>{good, item};
  };
  EXPECT_EQ(refusal({}), "word-render:history-invalid");
  EXPECT_EQ(refusal(std::vector<WordHistoryRequest>(21, good)), "word-render:history-invalid");
  // Twenty items is the most a call accepts, and copies of the same item are allowed.
  EXPECT_EQ(refusal(std::vector<WordHistoryRequest>(20, good)), "<answered>");
  EXPECT_EQ(refusal(with([](auto& i) { i.source_hash = std::string(63, 'a'); })), "word-render:history-invalid");
  // The length is right here; uppercase digits alone cause the refusal.
  EXPECT_EQ(refusal(with([](auto& i) { i.source_hash = std::string(64, 'A'); })), "word-render:history-invalid");
  EXPECT_EQ(refusal(with([](auto& i) { i.output_hash = std::string(63, 'a') + "G"; })), "word-render:history-invalid");
  EXPECT_EQ(refusal(with([](auto& i) { i.input_path = "/" + std::string(8192, 'a'); })), "word-render:history-invalid");
  // With the slash this is 8192 characters, the longest accepted path. The case above has 8193.
  EXPECT_EQ(refusal(with([](auto& i) { i.input_path = "/" + std::string(8191, 'a'); })), "<answered>");
  // The archive names a.docx while the identity in the input path names b.docx.
  EXPECT_EQ(refusal(with([&](auto& i) {
              i.archive = payload::WordArchiveInput{"/d/a.zip", "a.docx", std::string(64, 'a')};
              i.input_path = "zip:[\"/d/a.zip\",\"b.docx\"]";
            })),
            "word-render:history-invalid");
}

TEST_F(WordHistory, OneInspectionAtATime) {
  write_text(docs() / "a.docx", "a");
  const std::vector<WordHistoryRequest> items = {
      {(docs() / "a.docx").string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}};
  base::Runtime runtime(1);
  {
    // Holds the busy flag as a running inspection would. The guard must leave its scope before the
    // second call, or that call would be refused as well.
    auto held = word::WORD_HISTORY_BUSY.try_acquire();
    ASSERT_TRUE(held);
    auto busy = word::inspect_word_history(runtime, home_.env(), items);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "word-render:history-busy");
  }
  auto next = word::inspect_word_history(runtime, home_.env(), items);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->at(0).source_state, HistoryState::Available);
  // The flag is clear again once the answer is there, so a finished inspection does not block the
  // next one.
  EXPECT_FALSE(word::WORD_HISTORY_BUSY.load());
}

// Each entry must name one of the inputs, at most once, with a hash of 64 lowercase hex digits. An
// input without an entry is fine, as the empty list and the last case show.
TEST(ExpectedHashMap, Table) {
  const std::vector<std::string> inputs = {"/d/a.docx", "/d/b.docx"};
  const std::string digest(64, 'c');
  // Gives the table's size on success and the error code otherwise, so both kinds of result
  // compare as strings.
  auto build = [&](std::vector<payload::WordExpectedHash> entries) {
    auto table = word::build_expected_hash_map(entries, inputs);
    return table ? std::to_string(table->size()) : table.error();
  };
  EXPECT_EQ(build({}), "0");
  EXPECT_EQ(build({{"/d/a.docx", digest}, {"/d/b.docx", digest}}), "2");
  EXPECT_EQ(build({{"/d/c.docx", digest}}), "word-render:history-invalid");
  EXPECT_EQ(build({{"/d/a.docx", digest}, {"/d/a.docx", digest}}), "word-render:history-invalid");
  EXPECT_EQ(build({{"/d/a.docx", std::string(64, 'C')}}), "word-render:history-invalid");
  EXPECT_EQ(build({{"/d/a.docx", digest + "0"}}), "word-render:history-invalid");
  EXPECT_EQ(build(std::vector<payload::WordExpectedHash>(21, {"/d/a.docx", digest})), "word-render:history-invalid");
  auto table = word::build_expected_hash_map(std::vector<payload::WordExpectedHash>{{"/d/b.docx", digest}}, inputs);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at("/d/b.docx"), digest);
}

}  // namespace
