#pragma once
// An Env for tests that runs nothing against the real system: variables of
// its own, a fixed executable path, a ManualClock, and an in-memory file
// system that records every access and fails a chosen call with a chosen
// error. Paths are taken lexically (no link inside a path is resolved); a
// final link is handled as the Env interface says. Folders held open follow
// their folder through renames, as a descriptor does; a hard link copies the
// file's bytes under the same identity (what is written to one name later is
// not seen through the other).
//
//   FakeEnv env;                                   // HOME=/home/user, the XDG folders unset
//   env.write("/home/user/.config/x.json", "old");
//   env.inject(FakeEnv::Op::Rename, 1, FakeEnv::Fault::NoSpace);
//   ... run the code ...
//   EXPECT_EQ(env.content("/home/user/.config/x.json"), "old");
//   EXPECT_EQ(env.accesses()[0], "create /home/user/.config/.x.json.tmp-...");
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "support/manual_clock.h"

namespace test_support {

class FakeEnv final : public os::Env {
 public:
  enum class Op {
    ReadFile,  // read_file and read_file_into
    CreateFile,
    Write,  // one write_some
    Sync,
    Close,
    Rename,
    RenameNoReplace,
    Remove,
    CreateDirectories,
    ListDirectory,
    FileInfo,
    SyncDirectory,
    Link,        // a held folder's link
    OpenFolder,  // open_folder (of the Env or a held folder), make_folder
  };
  enum class Fault {
    NoSpace,     // ENOSPC
    Io,          // EIO
    Access,      // EACCES
    ShortWrite,  // a write takes half of what it is given (Op::Write only)
    Exists,      // EEXIST
  };

  static constexpr std::uint32_t kUserId = 1000;

  FakeEnv();

  // --- Variables and the executable ("/opt/plovarix/plovarix-desktop").
  void set_variable(std::string name, std::optional<std::string> value);
  void set_executable(std::filesystem::path path);

  // --- The in-memory files, set up and looked at without being recorded.
  // A file (parents made as needed).
  void write(const std::filesystem::path& path, std::string_view content, std::uint32_t mode = 0644);
  void make_directory(const std::filesystem::path& path);
  void make_link(const std::filesystem::path& path, const std::filesystem::path& target);
  // The file's content; none for anything that is not a file.
  std::optional<std::string> content(const std::filesystem::path& path) const;
  std::optional<std::uint32_t> mode(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const;
  // The names in a folder, sorted.
  std::vector<std::string> names(const std::filesystem::path& folder) const;

  // The umask that folders held open apply to the modes they create with.
  void set_umask(std::uint32_t mask);

  // --- Faults: the `nth` call (1 = the next one) of `op` from now on fails.
  void inject(Op op, int nth, Fault fault);
  void clear_faults();

  // --- The record: one line per call ("create /a/b 0644", "write /a/b 5",
  // "rename /a/b -> /a/c", ...), faults included ("... failed: 28").
  std::vector<std::string> accesses() const;
  int calls(Op op) const;
  void clear_accesses();

  ManualClock& clock() { return clock_; }

  // os::Env
  std::optional<std::string> variable(std::string_view name) const override;
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override;
  os::OsResult<std::filesystem::path> executable_path() const override;
  std::uint64_t unix_time_nanos() const override { return clock_.unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return clock_.monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { clock_.sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    clock_.schedule_after(delay, std::move(task));
  }
  using os::Env::read_file;
  os::OsResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      os::Follow follow) override;
  os::OsResult<std::size_t> read_file_into(const std::filesystem::path& path, std::span<char> buffer) override;
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(const std::filesystem::path& path,
                                                              std::uint32_t mode) override;
  os::OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  os::OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  os::OsStatus remove(const std::filesystem::path& path) override;
  os::OsStatus create_directories(const std::filesystem::path& path) override;
  os::OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override;
  os::OsResult<os::FileInfo> file_info(const std::filesystem::path& path, os::Follow follow) override;
  using os::Env::file_info;
  os::OsStatus sync_directory(const std::filesystem::path& path) override;
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override;

 private:
  class File;
  class HeldFolder;
  class Reader;
  struct Node {
    os::FileKind kind = os::FileKind::Regular;
    std::string content;  // a file's bytes, a link's target
    std::uint32_t mode = 0644;
    std::int64_t modified_ns = 0;
    // Which file it is: kept through renames, shared by a hard link's names.
    std::uint64_t id = next_id();
  };
  static std::uint64_t next_id();
  // Where the node `id` is now; none once it is gone.
  std::optional<std::string> path_of_unlocked(std::uint64_t id) const;
  // The folder at `path` (a key), made when missing and `create` is set;
  // `fresh_mode` asks for a new one (EEXIST when anything is there).
  os::OsResult<std::unique_ptr<os::Folder>> open_child_folder(const std::string& path, bool create, os::Follow follow,
                                                              std::optional<std::uint32_t> fresh_mode);
  struct Injected {
    Op op;
    int countdown;
    Fault fault;
  };

  static std::string key(const std::filesystem::path& path);
  // Counts the call and takes the fault due for it (under the lock).
  std::optional<Fault> next_call(Op op, std::string line);
  void note_failure(int code);
  os::OsStatus simple(Op op, std::string line);
  std::vector<std::string> names_unlocked(const std::string& at) const;
  void move_unlocked(const std::string& from, const std::string& to);
  os::OsStatus parent_is_folder(const std::string& path) const;
  void make_parents(const std::string& path);
  os::OsResult<const Node*> resolve(const std::string& path, os::Follow follow) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> variables_;
  std::filesystem::path executable_ = "/opt/plovarix/plovarix-desktop";
  std::map<std::string, Node> nodes_;
  // The ids that were given a second name.
  std::set<std::uint64_t> linked_ids_;
  std::vector<Injected> injected_;
  std::map<Op, int> calls_;
  std::vector<std::string> accesses_;
  std::uint32_t umask_ = 022;
  ManualClock clock_;
};

}  // namespace test_support
