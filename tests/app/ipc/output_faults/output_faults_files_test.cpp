// The roads that move or copy a user's own files rather than write one
// output: renames and their undo, duplicates moved to the Trash, and the
// folder rules' copies, against a full, read-only or vanished file system
// under them. Each holds that no file is lost or left half-made, the
// answer names the cause, and the same call succeeds once the fault is gone.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native_runtime/workbench/folders/archive_copy.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// A tmpfs over a folder for one test, taken down when it ends.
class Tmpfs {
 public:
  // The reason when the mount is not allowed here.
  std::string mount(const fs::path& at, const std::string& options) {
    fs::create_directories(at);
    if (::mount("plovarix-output-faults", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return std::string("tmpfs mount not allowed here: ") + std::strerror(errno);
    at_ = at;
    return {};
  }
  void read_only(bool on) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, at_.c_str(), nullptr, flags, ""), 0) << std::strerror(errno);
  }
  ~Tmpfs() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  fs::path at_;
};

void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  for (int i = 0; i < 1 << 16 && out.write(block.data(), block.size()); ++i) out.flush();
}

// Every name below `folder`, hidden ones too, relative to it.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileRoadFaults : public ::testing::Test {
 protected:
  std::string call(const std::string& command, const Json& args) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, args));
  }
  static std::string ok(const Json& value) { return Json{{"ok", value}}.dump(); }

  test_support::TempHome home{"output-faults-files"};
  std::ostringstream sink;
  ipc_probe::Probe probe{sink, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr, {}}};
};

Json rename_entries(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json entries = Json::array();
  for (const auto& [from, to] : pairs) entries.push_back(Json{{"path", (dir / from).string()}, {"new_name", to}});
  return entries;
}

// A rename batch, then its undo, in a folder that turns read-only: nothing
// moves, nothing hidden stays, no journal is left pending, the answer names
// the folder that cannot be written, and each goes through once it can.
TEST_F(FileRoadFaults, RenamesAndTheirUndoInAReadOnlyFolderMoveNothingAndGoThroughOnceWritable) {
  const fs::path dir = home.documents() / "rename";
  Tmpfs mount;
  if (auto refused = mount.mount(dir, "size=1m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
  test_support::write_text(dir / "a.txt", "first");
  test_support::write_text(dir / "b.txt", "second");
  const Json batch{{"preview", false}, {"entries", rename_entries(dir, {{"a.txt", "x.txt"}, {"b.txt", "y.txt"}})}};

  mount.read_only(true);
  const std::string refused = call("batch_rename_files", batch);
  EXPECT_NE(refused.find("(os error 30)"), std::string::npos) << refused;
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(call("recover_batch_rename", Json{{"preview", true}}), ok(0));
  mount.read_only(false);
  EXPECT_EQ(call("batch_rename_files", batch), ok(2));
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"x.txt", "y.txt"}));

  mount.read_only(true);
  const std::string undo_refused = call("undo_batch_rename", Json{{"preview", false}});
  EXPECT_NE(undo_refused.find("(os error 30)"), std::string::npos) << undo_refused;
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(call("recover_batch_rename", Json{{"preview", true}}), ok(0));
  mount.read_only(false);
  EXPECT_EQ(call("undo_batch_rename", Json{{"preview", false}}), ok(2));
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(test_support::read_text(dir / "a.txt"), "first");
  EXPECT_EQ(test_support::read_text(dir / "b.txt"), "second");
}

// A rename takes no room: a full disk under the files does not stop a batch
// or its undo.
TEST_F(FileRoadFaults, RenamesAndTheirUndoOnAFullDiskGoThrough) {
  const fs::path dir = home.documents() / "rename";
  Tmpfs mount;
  if (auto refused = mount.mount(dir, "size=1m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
  test_support::write_text(dir / "a.txt", "first");
  fill(dir / "filler");
  EXPECT_EQ(call("batch_rename_files",
                 Json{{"preview", false}, {"entries", rename_entries(dir, {{"a.txt", "x.txt"}})}}),
            ok(1));
  EXPECT_EQ(call("undo_batch_rename", Json{{"preview", false}}), ok(1));
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"a.txt", "filler"}));
  EXPECT_EQ(test_support::read_text(dir / "a.txt"), "first");
}

// The journal that makes a batch recoverable lives on the program's own
// disk: when it cannot be written there, the batch does not start.
TEST_F(FileRoadFaults, ARenameBatchWhoseJournalFindsNoRoomMovesNothingAndRunsOnceThereIsRoom) {
  const fs::path dir = home.documents() / "rename";
  fs::create_directories(dir);
  test_support::write_text(dir / "a.txt", "first");
  const Json batch{{"preview", false}, {"entries", rename_entries(dir, {{"a.txt", "x.txt"}})}};
  const fs::path data = home.data_home();
  Tmpfs mount;
  if (auto refused = mount.mount(data, "size=256k,mode=0700"); !refused.empty()) GTEST_SKIP() << refused;
  fill(data / "filler");

  const std::string refused = call("batch_rename_files", batch);
  EXPECT_NE(refused.find("(os error 28)"), std::string::npos) << refused;
  EXPECT_EQ(tree_of(dir), std::vector<std::string>{"a.txt"});
  fs::remove(data / "filler");
  EXPECT_EQ(call("recover_batch_rename", Json{{"preview", true}}), ok(0));
  EXPECT_EQ(call("batch_rename_files", batch), ok(1));
  EXPECT_EQ(tree_of(dir), std::vector<std::string>{"x.txt"});
}

// Two copies of one file on their own disk, scanned; the second is chosen
// for the Trash, which lives on that disk too.
class TrashFaults : public FileRoadFaults {
 protected:
  std::string mount_pair() {
    if (auto refused = mount.mount(dir, "size=1m,mode=0755"); !refused.empty()) return refused;
    test_support::write_text(dir / "keep.txt", "the same bytes");
    test_support::write_text(dir / "copy.txt", "the same bytes");
    const std::string scanned =
        call("scan_duplicate_files",
             Json{{"scanId", "fault-scan-id-0001"}, {"rootPath", dir.string()}, {"recursive", true}, {"allDrives", false}});
    const Json groups = Json::parse(scanned)["ok"]["groups"];
    if (groups.size() != 1) return "the scan found no pair: " + scanned;
    group = groups[0]["id"].get<std::string>();
    return {};
  }
  std::string recycle() {
    const Json selection{{"group_id", group}, {"keep_path", (dir / "keep.txt").string()},
                         {"paths", Json::array({(dir / "copy.txt").string()})}};
    return call("recycle_duplicate_files", Json{{"scanId", "fault-scan-id-0001"}, {"selections", {selection}}});
  }
  // What the Trash on that disk holds (its files and info folders).
  std::vector<std::string> trashed() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.path().filename().string().starts_with(".Trash")) continue;
      for (const auto& name : tree_of(entry.path()))
        if (name.find('/') != std::string::npos) names.push_back(name);
    }
    return names;
  }
  void expect_stayed(const std::string& answer, const std::string& code) {
    const Json items = Json::parse(answer)["ok"]["items"];
    ASSERT_EQ(items.size(), 1u) << answer;
    EXPECT_EQ(items[0]["ok"], false) << answer;
    EXPECT_NE(items[0]["error"].get<std::string>().find(code), std::string::npos) << answer;
    EXPECT_EQ(test_support::read_text(dir / "copy.txt"), "the same bytes");
    EXPECT_EQ(test_support::read_text(dir / "keep.txt"), "the same bytes");
    EXPECT_EQ(trashed(), std::vector<std::string>{});
  }
  void expect_moved(const std::string& answer) {
    const Json items = Json::parse(answer)["ok"]["items"];
    ASSERT_EQ(items.size(), 1u) << answer;
    EXPECT_EQ(items[0]["ok"], true) << answer;
    EXPECT_FALSE(fs::exists(dir / "copy.txt"));
    EXPECT_EQ(test_support::read_text(dir / "keep.txt"), "the same bytes");
  }

  fs::path dir = home.documents() / "dups";
  Tmpfs mount;
  std::string group;
};

// The system's number travels in the code the pages know (0x8007 and the
// errno): 0x1C a full disk, 0x1E a read-only one.
TEST_F(TrashFaults, ADuplicateOnAFullDiskStaysWhereItIsAndGoesOnceThereIsRoom) {
  if (auto refused = mount_pair(); !refused.empty()) GTEST_SKIP() << refused;
  fill(dir / "filler");
  expect_stayed(recycle(), "0x8007001C");
  fs::remove(dir / "filler");
  expect_moved(recycle());
}

TEST_F(TrashFaults, ADuplicateOnAReadOnlyDiskStaysWhereItIsAndGoesOnceWritable) {
  if (auto refused = mount_pair(); !refused.empty()) GTEST_SKIP() << refused;
  mount.read_only(true);
  expect_stayed(recycle(), "0x8007001E");
  mount.read_only(false);
  expect_moved(recycle());
}

namespace folders = native_runtime::workbench::folders;

// A folder rule's copy into an output on a disk of its own.
class FolderRuleCopyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += "photo line " + std::to_string(i) + "\n";
    test_support::write_text(source, bytes);
    original = bytes;
  }
  std::string copy() {
    const folders::Rule rule{"r", "Rule", in.string(), out.string(), "archive-copy", "PNG", "low", true};
    auto copied = folders::archive_copy_file(home.env(), rule, source.string());
    return copied ? *copied : "error " + copied.error();
  }
  void expect_refused(const std::string& answer, const std::string& cause, const std::vector<std::string>& left) {
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_NE(answer.find(cause), std::string::npos) << answer;
    EXPECT_EQ(tree_of(out), left);
    EXPECT_EQ(test_support::read_text(source), original);
  }
  void expect_copied(const std::string& answer) {
    EXPECT_EQ(answer, (out / "txt" / "photo.txt").string());
    EXPECT_EQ(tree_of(out / "txt"), std::vector<std::string>{"photo.txt"});
    EXPECT_EQ(test_support::read_text(out / "txt" / "photo.txt"), original);
    EXPECT_EQ(test_support::read_text(source), original);
  }

  test_support::TempHome home{"output-faults-rules"};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "out";
  fs::path source = in / "photo.txt";
  std::string original;
  Tmpfs mount;
};

// The copy's size is known: a disk without room refuses before anything is
// made, with what is needed and what is free.
TEST_F(FolderRuleCopyFaults, AFullDiskRefusesTheCopyAtOnceAndTakesItOnceThereIsRoom) {
  if (auto refused = mount.mount(out, "size=1m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
  fill(out / "filler");
  expect_refused(copy(), "(os error 28):no-space:" + std::to_string(original.size()) + ":", {"filler"});
  fs::remove(out / "filler");
  expect_copied(copy());
}

TEST_F(FolderRuleCopyFaults, ADiskSmallerThanTheCopyRefusesItAtOnce) {
  if (auto refused = mount.mount(out, "size=16k,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
  expect_refused(copy(), ":no-space:" + std::to_string(original.size()) + ":", {});
}

TEST_F(FolderRuleCopyFaults, AReadOnlyOutputIsNamedAndTakesTheCopyOnceWritable) {
  if (auto refused = mount.mount(out, "size=1m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
  mount.read_only(true);
  expect_refused(copy(), "(os error 30):read-only", {});
  mount.read_only(false);
  expect_copied(copy());
}

// An output removed between two copies is made again by the next one.
TEST_F(FolderRuleCopyFaults, AnOutputRemovedBetweenCopiesIsMadeAgain) {
  expect_copied(copy());
  fs::remove_all(out);
  expect_copied(copy());
}

}  // namespace
