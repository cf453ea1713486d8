#pragma once
// A real Env (a temporary home's, say) that fails one chosen call: the Nth
// call of an operation, whole-path or through a held folder, answers ENOSPC
// or EIO without touching the disk, takes half of a write, or finds its
// target name taken by another file that shows up just before the call.
// Everything else goes on to the real Env, so the code under test keeps its
// real folders, links and path checks.
//
//   FaultEnv env(home.env());
//   env.inject(FaultEnv::Op::Link, 1, FaultEnv::Fault::Taken);
//   ... run a tool ...
//   env.calls(FaultEnv::Op::Write)   // how many writes it made
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/env.h"

namespace test_support {

class FaultEnv final : public os::Env {
 public:
  enum class Op {
    Create,           // create_file, open_for_writing
    Write,            // one write_some
    Sync,             // a file's sync
    Close,            // a file's close
    Link,             // a folder's link
    Rename,           // rename (replacing), whole-path or in a folder
    RenameNoReplace,  // rename_no_replace, whole-path or in a folder
    Remove,           // remove, remove_folder
    OpenFolder,       // open_folder, make_folder
    SyncFolder,       // sync_directory, a folder's sync
    Read,             // read_file, read_file_into, open_file
  };
  enum class Fault {
    NoSpace,     // ENOSPC
    Io,          // EIO
    ShortWrite,  // the write takes half of what it is given (Op::Write)
    Taken,       // a file named "taken" is put at the call's target first
    NoLinks,     // EPERM, as link(2) answers where a file system has none
  };
  static constexpr const char* kTakenContent = "taken";

  explicit FaultEnv(os::Env& real) : real_(real) {}

  // "rename-no-replace", "no space" ...: for test traces.
  static std::string name(Op op);
  static std::string name(Fault fault);

  // The `nth` call (1 = the next one) of `op` from now on fails.
  void inject(Op op, int nth, Fault fault);
  void clear_faults();
  int calls(Op op) const;
  // One line per counted call: "link a -> b", "create /x/y" ...
  std::vector<std::string> accesses() const;
  bool fired() const;
  // Called before every counted call with its operation and record line.
  std::function<void(Op, const std::string&)> on_call;

  std::optional<std::string> variable(std::string_view name) const override { return real_.variable(name); }
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override {
    return real_.variable_overrides();
  }
  os::OsResult<std::filesystem::path> executable_path() const override { return real_.executable_path(); }
  std::uint64_t unix_time_nanos() const override { return real_.unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return real_.monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { real_.sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    real_.schedule_after(delay, std::move(task));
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
  os::OsStatus create_directories(const std::filesystem::path& path) override {
    return real_.create_directories(path);
  }
  os::OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override {
    return real_.list_directory(path);
  }
  using os::Env::file_info;
  os::OsResult<os::FileInfo> file_info(const std::filesystem::path& path, os::Follow follow) override {
    return real_.file_info(path, follow);
  }
  os::OsStatus sync_directory(const std::filesystem::path& path) override;
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override;

  // What a counted call is to do: go on, fail with an errno, or (for
  // Taken and ShortWrite) go on after the fault's own action.
  struct Due {
    std::optional<Fault> fault;
    int error() const;
  };
  Due next_call(Op op, std::string line);

 private:
  class File;
  class HeldFolder;
  struct Injected {
    Op op;
    int countdown;
    Fault fault;
  };

  os::Env& real_;
  mutable std::mutex mutex_;
  std::vector<Injected> injected_;
  std::map<Op, int> calls_;
  std::vector<std::string> accesses_;
  bool fired_ = false;
};

}  // namespace test_support
