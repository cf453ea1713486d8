/*
 * Writes rename and undo journals into a temporary home, reads them back, and feeds hand-made
 * journal texts to the loaders. The fixture supplies a valid two-file swap, which the refusal
 * cases alter one field at a time before serialising it and planting it at the pending path. The
 * written form is compared byte for byte, while the loaders are shown to accept several equivalent
 * spellings of it. Both write functions are also given a path that is not UTF-8 and must report
 * it. The last test covers the file facts an undo entry records and the removal of a file.
 */
#include "native_runtime/batch_rename/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "payload/write.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;

// Folds success and failure into one string, so a single comparison checks the outcome and, on a
// mismatch, prints the message that came back instead.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

// Builds a move that stays in one folder. The position goes into both the temporary name and the
// identity, so moves made with different positions cannot collide: position 1 gives a temporary
// name ending in 7-99-1 and the identity 1, 1.
Move move(const fs::path& folder, std::string_view from, std::string_view to, int position) {
  return Move{folder / from, folder / (std::string(kTemporaryPrefix) + "7-99-" + std::to_string(position)), folder / to,
              FileIdentity{1, static_cast<std::uint64_t>(position)}};
}

// home has to be declared first: members are initialised in declaration order, and folder and
// files are both computed from it.
struct Data {
  test_support::TempHome home{"rename-journal"};
  fs::path folder = home.data_home() / "app";
  fs::path files = home.documents();
  Data() { fs::create_directories(folder); }
  fs::path pending() const { return folder / kPendingJournalName; }
  // A swap is the base case because both targets are also sources. It is valid only because each
  // file passes through a temporary name of its own.
  Journal swap() const {
    return Journal{1, Phase::Publishing, false, {move(files, "a.txt", "b.txt", 0), move(files, "b.txt", "a.txt", 1)}};
  }
  // Plants the text as the pending journal and loads it. The existence check runs for accepted and
  // refused texts alike, so loading must not delete the file in either case.
  std::string load_error(const std::string& text) {
    test_support::write_text(pending(), text);
    auto loaded = load_rename_journal(home.env(), folder);
    EXPECT_TRUE(fs::exists(pending()));
    return loaded ? std::string("passes") : loaded.error();
  }
};

TEST(RenameJournal, WrittenCompactlyAndReadBack) {
  Data d;
  // With no journal on disk, loading is a success that holds nothing, not an error.
  EXPECT_FALSE(load_rename_journal(d.home.env(), d.folder).value());
  ASSERT_TRUE(write_rename_journal(d.home.env(), d.pending(), d.swap()));
  const std::string text = test_support::read_text(d.pending());
  const std::string f = d.files.string();
  // Fixes the exact bytes: key order, no spaces, the phase written as its name and the identity as
  // a two-element array.
  EXPECT_EQ(text, R"({"version":1,"phase":"Publishing","undo":false,"moves":[{"source":")" + f +
                      R"(/a.txt","temporary":")" + f + R"(/.plovarix-rename-7-99-0","target":")" + f +
                      R"(/b.txt","identity":[1,0]},{"source":")" + f + R"(/b.txt","temporary":")" + f +
                      R"(/.plovarix-rename-7-99-1","target":")" + f + R"(/a.txt","identity":[1,1]}]})");
  auto loaded = load_rename_journal(d.home.env(), d.folder);
  ASSERT_TRUE(loaded && *loaded);
  // Compared as JSON text, so a difference in any serialised field shows.
  EXPECT_EQ(payload::to_json(**loaded), payload::to_json(d.swap()));
  struct stat st {};
  ASSERT_EQ(::stat(d.pending().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. Only the owner may read or write
  // the journal.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Journal invalid = d.swap();
  // The byte 0xff cannot occur in UTF-8, so the path has no JSON form. The write must fail and
  // leave the earlier journal unchanged, which the text comparison below confirms.
  invalid.moves[0].target = d.files / "\xff.txt";
  EXPECT_EQ(error_of(write_rename_journal(d.home.env(), d.pending(), invalid)), kInvalidUtf8Path);
  EXPECT_EQ(test_support::read_text(d.pending()), text);
  // Only the journal is left: no sibling.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.folder), fs::directory_iterator()), 1);
  // Keys in another order, an unknown key, and the array forms.
  const std::string reordered = R"({"moves":[[")" + f + R"(/a.txt",")" + f + R"(/.plovarix-rename-x",")" + f +
                                R"(/c.txt",[1,2]]],"extra":3,"undo":true,"phase":"Staging","version":1})";
  // In array form a move is source, temporary, target, identity, in that order. The temporary name
  // here ends in x, so what follows the prefix need not look like the numbers used elsewhere.
  EXPECT_EQ(d.load_error(reordered), "passes");
  // Now the journal itself is an array (version, phase, undo, moves) while the move inside is an
  // object. The temporary name is the bare prefix, which is enough.
  EXPECT_EQ(d.load_error(R"([1,"Committed",false,[{"identity":[1,2],"target":")" + f + R"(/c.txt","temporary":")" + f +
                         R"(/.plovarix-rename-","source":")" + f + R"(/a.txt"}]])"),
            "passes");
}

// The refused texts share one message that ends in the journal's path, and load_error checks each
// time that the file is still there for someone to inspect.
TEST(RenameJournal, RefusedJournalsStayForManualRecovery) {
  Data d;
  const std::string refused = std::string(kUnreadableJournal) + d.pending().string();
  auto text_of = [](Journal journal) { return payload::to_json(journal); };
  Journal base = d.swap();
  // Text that is not JSON, an object that lacks most fields, and an object that repeats a key.
  std::vector<std::string> cases = {"not json", R"({"version":1})",
                                    R"({"version":1,"version":1,"phase":"Staging","undo":false,"moves":[]})"};
  Journal j = base;
  j.version = 2;
  cases.push_back(text_of(j));
  j = base;
  j.moves.clear();
  cases.push_back(text_of(j));
  j = base;
  j.moves.clear();
  // One move over the limit of 500. The names run from s0 to s500 without a repeat, so the count
  // is what gets the journal refused.
  for (int i = 0; i < 501; ++i) j.moves.push_back(move(d.files, "s" + std::to_string(i), "t" + std::to_string(i), i));
  cases.push_back(text_of(j));
  j = base;
  // A temporary name must carry the rename prefix.
  j.moves[0].temporary = d.files / "plain-name";
  cases.push_back(text_of(j));
  j = base;
  // The target lies in another folder than the source; a move may change the name but not the
  // folder.
  j.moves[0].target = d.home.outside() / "b.txt";
  cases.push_back(text_of(j));
  j = base;
  // A path with a parent step in it is refused even where it leads back to the same folder.
  j.moves[0].source = d.files / ".." / "Documents" / "a.txt";
  cases.push_back(text_of(j));
  j = base;
  // Sources a.txt and A.TXT count as the same file, although a case-sensitive file system could
  // hold both. The targets b.txt and B.txt below are treated alike.
  j.moves[1].source = d.files / "A.TXT";
  cases.push_back(text_of(j));
  j = base;
  j.moves[1].target = d.files / "B.txt";
  cases.push_back(text_of(j));
  j = base;
  // CON is a Windows device name, and an extension does not free it. The rules for new names thus
  // apply to journals read from disk too.
  j.moves[0].target = d.files / "CON.txt";
  cases.push_back(text_of(j));
  j = base;
  j.moves[0].source = "relative/a.txt";
  cases.push_back(text_of(j));
  j = base;
  // One move's final name is another's temporary name, so the two would meet at the same path
  // partway through.
  j.moves[1].target = j.moves[0].temporary;
  cases.push_back(text_of(j));
  for (const auto& text : cases) EXPECT_EQ(d.load_error(text), refused) << text;
}

TEST(RenameJournal, UndoJournal) {
  Data d;
  const fs::path path = d.folder / kUndoJournalName;
  EXPECT_FALSE(load_undo_journal(d.home.env(), d.folder).value());
  UndoJournal journal;
  // The first entry has an identity and the second has none, which is written as null rather than
  // left out. The time is in milliseconds and needs more than 32 bits.
  journal.entries.push_back(UndoEntry{{"/x/b.txt", "a.txt"}, 5, 1700000000123, FileIdentity{3, 4}});
  journal.entries.push_back(UndoEntry{{"/x/d.txt", "c.txt"}, 6, 7, std::nullopt});
  ASSERT_TRUE(write_undo_journal(d.home.env(), path, journal));
  EXPECT_EQ(test_support::read_text(path),
            R"({"entries":[{"rename":{"path":"/x/b.txt","new_name":"a.txt"},"bytes":5,"modified_ms":1700000000123,)"
            R"("identity":[3,4]},{"rename":{"path":"/x/d.txt","new_name":"c.txt"},"bytes":6,"modified_ms":7,)"
            R"("identity":null}]})");
  auto read = load_undo_journal(d.home.env(), d.folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)->entries.size(), 2u);
  EXPECT_EQ((*read)->entries[0].identity, (FileIdentity{3, 4}));
  // Here the rename is an array, the identity key is absent and a space follows the object. All
  // three are accepted, and the absent identity reads as empty.
  test_support::write_text(path, R"({"entries":[{"rename":["/x/b.txt","a.txt"],"bytes":1,"modified_ms":2}]} )");
  read = load_undo_journal(d.home.env(), d.folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)->entries[0].identity, std::nullopt);
  // Unlike the trailing space above, any other character after the closing brace makes the journal
  // unreadable.
  test_support::write_text(path, R"({"entries":[]}x)");
  EXPECT_FALSE(load_undo_journal(d.home.env(), d.folder));
  UndoJournal bad;
  bad.entries.push_back(UndoEntry{{"/x/\xff.txt", "a.txt"}, 1, 2, std::nullopt});
  EXPECT_EQ(error_of(write_undo_journal(d.home.env(), path, bad)), kInvalidUtf8Path);
}

TEST(RenameJournal, RemovalAndSourceState) {
  Data d;
  const fs::path file = d.files / "a.txt";
  test_support::write_text(file, "12345");
  // 0.9 ms past a whole millisecond: truncated.
  const timespec times[2] = {{1700000000, 123'900'000}, {1700000000, 123'900'000}};
  // The second of the two times is the modification time, the one read back below; a flag of 0
  // follows symbolic links.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto state = read_undo_source_state(d.home.env(), file);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->bytes, 5u);
  // 1700000000 s and 123.9 ms give 1700000000123; rounding would have ended in 124.
  EXPECT_EQ(state->modified_ms, 1700000000123u);
  EXPECT_EQ(error_of(read_undo_source_state(d.home.env(), d.files)), kUndoSourceNotRegular);
  EXPECT_TRUE(remove_file_if_present(d.home.env(), file));
  EXPECT_FALSE(fs::exists(file));
  // The file is already gone, and removing it again still succeeds, so a cleanup can be repeated.
  EXPECT_TRUE(remove_file_if_present(d.home.env(), file));
}

}  // namespace
}  // namespace native_runtime::batch_rename
