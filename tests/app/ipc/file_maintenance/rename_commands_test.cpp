// The batch-rename bodies on real files in a temporary home, and the
// commands through the command layer in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ipc/bodies/file_maintenance.h"
#include "app/ipc/harness.h"
#include "native_runtime/batch_rename/journal.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace br = native_runtime::batch_rename;
using app::ipc::bodies::batch_rename_files_body;
using app::ipc::bodies::undo_batch_rename_body;
using test_support::read_text;
using test_support::write_text;

// Renames real files in batches, undoes the batches and compares names, journals and error texts.
// The tests call the two bodies directly through Files, except the last, which sends two calls
// through the command layer. A finished batch leaves an undo journal with the reverse renames and
// the state of the files, and undo stops if a file no longer matches it. A leftover pending
// journal blocks a new batch. Here error_of turns a success into text such as "passes with 3", so
// an unexpected success shows in the failed comparison.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? "passes with " + std::to_string(*result) : result.error();
}

struct Files {
  // The home comes first because data and dir are built from it, and members are initialised in
  // the order they are declared. The data folder is not created here, so tests that plant a
  // journal make it themselves.
  test_support::TempHome home{"rename-commands"};
  fs::path data = home.data_home() / "app";
  fs::path dir = home.documents() / "files";
  Files() {
    fs::create_directories(dir);
    for (auto name : {"a.txt", "b.txt", "c.txt"}) write_text(dir / name, std::string("content of ") + name);
  }
  std::string at(std::string_view name) const { return (dir / name).string(); }
  std::vector<payload::batch_rename::Entry> three() const {
    return {{at("a.txt"), "x.txt"}, {at("b.txt"), "y.txt"}, {at("c.txt"), "z.txt"}};
  }
  base::Result<std::uint64_t> rename(const std::vector<payload::batch_rename::Entry>& entries, bool preview) {
    return batch_rename_files_body(home.env(), data, entries, preview);
  }
  base::Result<std::uint64_t> undo(bool preview) { return undo_batch_rename_body(home.env(), data, preview); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path undo_journal() const { return data / br::kUndoJournalName; }
  fs::path pending_journal() const { return data / br::kPendingJournalName; }
};

const std::vector<std::string> kOldNames{"a.txt", "b.txt", "c.txt"};
const std::vector<std::string> kNewNames{"x.txt", "y.txt", "z.txt"};

// Builds the journal text expected for a file that now lies at path: the stored rename is the way
// back, from the new place to the old name. Size, time and the device and inode pair are read from
// the file itself. A failed lstat is reported with EXPECT, as ASSERT cannot be used in a function
// that returns a value.
std::string undo_entry(const fs::path& path, std::string_view old_name) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  const std::uint64_t ms = std::uint64_t(st.st_mtim.tv_sec) * 1000 + std::uint64_t(st.st_mtim.tv_nsec) / 1000000;
  return R"({"rename":{"path":")" + path.string() + R"(","new_name":")" + std::string(old_name) + R"("},"bytes":)" +
         std::to_string(st.st_size) + R"(,"modified_ms":)" + std::to_string(ms) + R"(,"identity":[)" +
         std::to_string(st.st_dev) + "," + std::to_string(st.st_ino) + "]}";
}

TEST(RenameCommands, PreviewRunAndAPendingJournal) {
  Files f;
  fs::create_directories(f.data);
  write_text(f.pending_journal(), "left by a crash");
  write_text(f.undo_journal(), "an earlier batch");
  // The preview reads neither journal and touches nothing.
  EXPECT_EQ(f.rename(f.three(), true).value(), 3u);
  EXPECT_EQ(f.names(), kOldNames);
  EXPECT_EQ(read_text(f.pending_journal()), "left by a crash");
  EXPECT_EQ(read_text(f.undo_journal()), "an earlier batch");
  // The real run stops at the leftover pending journal before it renames anything.
  EXPECT_EQ(error_of(f.rename(f.three(), false)), "batch-rename:recovery-required");
  EXPECT_EQ(f.names(), kOldNames);

  fs::remove(f.pending_journal());
  EXPECT_EQ(f.rename(f.three(), false).value(), 3u);
  EXPECT_EQ(f.names(), kNewNames);
  EXPECT_FALSE(fs::exists(f.pending_journal()));
  // The earlier undo journal is replaced, not added to, and the entries keep the order of the
  // batch.
  EXPECT_EQ(read_text(f.undo_journal()), R"({"entries":[)" + undo_entry(f.dir / "x.txt", "a.txt") + "," +
                                             undo_entry(f.dir / "y.txt", "b.txt") + "," +
                                             undo_entry(f.dir / "z.txt", "c.txt") + "]}");
}

TEST(RenameCommands, UndoOnce) {
  Files f;
  // With no batch run before, undo answers 0 and not an error.
  EXPECT_EQ(f.undo(true).value(), 0u);
  EXPECT_EQ(f.undo(false).value(), 0u);
  ASSERT_EQ(f.rename(f.three(), false).value(), 3u);
  EXPECT_EQ(f.undo(true).value(), 3u);
  EXPECT_EQ(f.names(), kNewNames);
  EXPECT_EQ(f.undo(false).value(), 3u);
  EXPECT_EQ(f.names(), kOldNames);
  EXPECT_EQ(read_text(f.dir / "a.txt"), "content of a.txt");
  EXPECT_FALSE(fs::exists(f.undo_journal()));
  EXPECT_FALSE(fs::exists(f.pending_journal()));
  // The undo removed its journal, so a second one finds nothing to do and does not bring the new
  // names back.
  EXPECT_EQ(f.undo(false).value(), 0u);
}

TEST(RenameCommands, UndoStopsAtAChangedFile) {
  const std::string changed = "File changed after rename; undo stopped: ";
  {
    Files f;
    ASSERT_EQ(f.rename(f.three(), false).value(), 3u);
    const std::string journal = read_text(f.undo_journal());
    // The new text is 6 bytes against the 16 of "content of b.txt", so the size alone gives the
    // change away. y.txt is the middle entry, and x.txt before it must not end up moved back
    // either.
    write_text(f.dir / "y.txt", "edited");
    EXPECT_EQ(error_of(f.undo(false)), changed + f.at("y.txt"));
    EXPECT_EQ(f.names(), kNewNames);
    EXPECT_EQ(read_text(f.undo_journal()), journal);
  }
  {
    // The same bytes and times in another file: cp -p of itself.
    Files f;
    ASSERT_EQ(f.rename(f.three(), false).value(), 3u);
    fs::copy_file(f.dir / "z.txt", f.home.outside() / "copy");
    struct stat st {};
    ASSERT_EQ(::stat((f.dir / "z.txt").c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (f.home.outside() / "copy").c_str(), times, 0), 0);
    // The copy now has the size and modified time that the journal holds, but it keeps its own
    // inode when it takes the place of z.txt. The identity is what gives it away.
    fs::rename(f.home.outside() / "copy", f.dir / "z.txt");
    EXPECT_EQ(error_of(f.undo(false)), changed + f.at("z.txt"));
    EXPECT_EQ(f.names(), kNewNames);
  }
  {
    Files f;
    ASSERT_EQ(f.rename(f.three(), false).value(), 3u);
    fs::remove(f.dir / "x.txt");
    EXPECT_EQ(error_of(f.undo(false)), f.at("x.txt") + ": No such file or directory (os error 2)");
    EXPECT_EQ((std::vector<std::string>{"y.txt", "z.txt"}), f.names());
  }
}

TEST(RenameCommands, UndoJournalsAsTheyMayBeFound) {
  Files f;
  fs::create_directories(f.data);
  struct stat st {};
  ASSERT_EQ(::stat((f.dir / "a.txt").c_str(), &st), 0);
  // Size and time are the file's real ones, so the lack of an identity is what makes the undo
  // fail.
  const std::string state = R"(,"bytes":)" + std::to_string(st.st_size) + R"(,"modified_ms":)" +
                            std::to_string(std::uint64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  const std::string rename = R"({"rename":{"path":")" + f.at("a.txt") + R"(","new_name":"old.txt"})";
  // An identity of null and no identity at all must be treated alike: the preview counts the
  // entry, and the real undo refuses it.
  for (const std::string& entry : {rename + state + R"(,"identity":null})", rename + state + "}"}) {
    write_text(f.undo_journal(), R"({"entries":[)" + entry + "]}");
    EXPECT_EQ(f.undo(true).value(), 1u) << entry;
    EXPECT_EQ(error_of(f.undo(false)), "Undo record has no file identity") << entry;
    EXPECT_EQ(f.names(), kOldNames);
  }
  write_text(f.undo_journal(), R"({"entries":[]} tail)");
  const std::string message = error_of(f.undo(true));
  EXPECT_NE(message.find("trailing"), std::string::npos) << message;
  EXPECT_EQ(error_of(f.undo(false)), message);
  EXPECT_TRUE(fs::exists(f.undo_journal()));
  write_text(f.undo_journal(), R"({"entries":[]})");
  EXPECT_EQ(f.undo(true).value(), 0u);
  // The preview counts an empty journal as 0, but the real undo holds it to the batch limit of 1
  // to 500 files.
  EXPECT_EQ(error_of(f.undo(false)), "Select 1\u2013500 regular files");
}

TEST(RenameCommands, ModifiedTimesAreTruncatedToTheMillisecond) {
  Files f;
  // 0.9 ms past a whole millisecond.
  const timespec times[2] = {{1700000000, 123'900'000}, {1700000000, 123'900'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (f.dir / "a.txt").c_str(), times, 0), 0);
  ASSERT_EQ(f.rename({{f.at("a.txt"), "x.txt"}}, false).value(), 1u);
  // The time is 123.9 ms past the second, so it must be stored as 123 and not rounded up to 124.
  // The undo below then accepts the file as unchanged.
  EXPECT_NE(read_text(f.undo_journal()).find(R"("modified_ms":1700000000123,)"), std::string::npos);
  EXPECT_EQ(f.undo(false).value(), 1u);
  EXPECT_EQ(f.names(), kOldNames);
}

// Two calls at once: the second waits for the rename lock, so it finds the
// first's undo journal and not its pending one.
TEST(RenameCommands, TwoCallsAtOnceRunOneAfterTheOther) {
  Files f;
  ipc_test::Harness h(true, f.data, &f.home.env());
  auto batch = [&](std::string_view from, std::string_view to) {
    return payload::Json{{"preview", false},
                         {"entries", payload::Json::array({payload::Json{{"path", f.at(from)}, {"new_name", to}}})}};
  };
  // Both calls are started before either answer is fetched, so they can overlap.
  auto first = h.start("main", "batch_rename_files", batch("a.txt", "x.txt"));
  auto second = h.start("main", "batch_rename_files", batch("b.txt", "y.txt"));
  // A call that met the other's pending journal would answer batch-rename:recovery-required here
  // instead of 1.
  EXPECT_EQ(ipc_test::json_of(first.answer.get()), "1");
  EXPECT_EQ(ipc_test::json_of(second.answer.get()), "1");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"c.txt", "x.txt", "y.txt"}));
  EXPECT_FALSE(fs::exists(f.pending_journal()));
  // The undo journal is the later batch's: one file goes back.
  EXPECT_EQ(ipc_test::json_of(h.call("undo_batch_rename", {{"preview", false}}).response), "1");
  const auto names = f.names();
  // Either call may take the lock first. If b.txt was renamed last, it goes back and x.txt stays;
  // if a.txt was last, it goes back and y.txt stays.
  EXPECT_TRUE(names == (std::vector<std::string>{"a.txt", "c.txt", "y.txt"}) ||
              names == (std::vector<std::string>{"b.txt", "c.txt", "x.txt"}))
      << names.size();
}

}  // namespace
