#pragma once
// An Env over an in-memory disk that remembers what is durable, for the
// rename engine's crash loops. The process "dies" at a chosen mutating call:
// that call throws Killed, and so does every later call of that Env. A power
// loss then drops what was not made durable: a folder's names come back as
// its last sync left them (renames, new files, removals and new folders with
// them), a file's bytes as its last sync left them.
//
//   CrashDisk disk;
//   disk.write("/d/a.txt", "A");
//   { CrashEnv env(disk, 7); EXPECT_THROW(run(env), Killed); }
//   disk.lose_power();
//   CrashEnv fresh(disk);  // the next process, on the same disk
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/env.h"

namespace rename_test {

struct Killed {};

class CrashDisk {
 public:
  CrashDisk();

  // A durable file, its folders made (and durable) as needed.
  void write(const std::filesystem::path& path, const std::string& content);
  std::optional<std::string> content(const std::filesystem::path& path) const;
  // The names in a folder now, sorted; none for a missing folder.
  std::vector<std::string> names(const std::filesystem::path& folder) const;
  // Everything not synced is gone.
  void lose_power();

 private:
  friend class CrashEnv;
  friend class CrashFolder;
  friend class CrashFile;
  struct Node {
    bool folder = false;
    std::string data, durable_data;
    std::map<std::string, std::uint64_t> names, durable_names;
  };
  // The node at `path`: ENOENT or ENOTDIR on the way.
  os::OsResult<std::uint64_t> find(const std::filesystem::path& path) const;
  std::uint64_t add(bool folder);

  std::map<std::uint64_t, Node> nodes_;
  std::uint64_t next_id_ = 2;  // 1 is the root
  std::uint64_t clock_ = 0;
};

class CrashEnv final : public os::Env {
 public:
  // `die_at`: the mutating call (1 = the first) that kills; 0 never.
  explicit CrashEnv(CrashDisk& disk, int die_at = 0) : disk_(disk), die_at_(die_at) {}

  // Mutating calls so far: creates, writes, syncs, renames, removals, new folders.
  int mutations() const { return mutations_; }
  // The `nth` no-replace rename from now on fails with EIO (and moves nothing).
  void fail_move(int nth) { fail_move_ = moves_ + nth; }

  std::optional<std::string> variable(std::string_view) const override { return std::nullopt; }
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override { return {}; }
  os::OsResult<std::filesystem::path> executable_path() const override { return std::filesystem::path("/opt/p"); }
  std::uint64_t unix_time_nanos() const override;
  std::uint64_t monotonic_millis() const override { return 0; }
  void sleep_for(std::chrono::milliseconds) override {}
  void schedule_after(std::chrono::milliseconds, std::function<void()>) override {}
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
  using os::Env::file_info;
  os::OsResult<os::FileInfo> file_info(const std::filesystem::path& path, os::Follow follow) override;
  os::OsStatus sync_directory(const std::filesystem::path& path) override;
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override;

 private:
  friend class CrashFile;
  friend class CrashFolder;
  // Every call passes here; a dead Env throws, and the mutating call
  // numbered `die_at` kills it.
  void step(bool mutating);
  os::OsStatus move(std::uint64_t from_folder, const std::string& from, std::uint64_t to_folder, const std::string& to,
                    bool replace);

  CrashDisk& disk_;
  int die_at_;
  int mutations_ = 0;
  int moves_ = 0;
  int fail_move_ = 0;
  bool dead_ = false;
};

}  // namespace rename_test
