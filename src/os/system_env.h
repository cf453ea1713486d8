#pragma once
// The real Env: the process's variables, /proc/self/exe, the system clock and
// the file system. The process makes one at start-up and hands it to the
// services it assembles. A test makes one with variables of its own on top of
// the process's (a temporary home), a clock of its own, or the executable
// placed somewhere else; nothing process-wide changes.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "os/env.h"

namespace os {

struct SpawnOptions;

// The clock part of an Env, for a SystemEnv that keeps time another way.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t unix_time_nanos() const = 0;
  virtual std::uint64_t monotonic_millis() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  virtual void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The system clock; delayed tasks run on the process's async runtime.
Clock& system_clock();

class SystemEnv final : public Env {
 public:
  struct Options {
    // Set (a value) or unset (none) on top of the process's variables.
    std::map<std::string, std::optional<std::string>, std::less<>> variables;
    // Used instead of the system clock; must outlive the Env.
    Clock* clock = nullptr;
    // Reported as the running executable (or its failure) instead of /proc/self/exe.
    std::optional<OsResult<std::filesystem::path>> executable;
  };

  SystemEnv() = default;
  explicit SystemEnv(Options options) : options_(std::move(options)) {}

  // Sets (a value) or unsets (none) a variable of this Env alone.
  void set_variable(std::string name, std::optional<std::string> value);

  std::optional<std::string> variable(std::string_view name) const override;
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override;
  OsResult<std::filesystem::path> executable_path() const override;

  std::uint64_t unix_time_nanos() const override { return clock().unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return clock().monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { clock().sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    clock().schedule_after(delay, std::move(task));
  }

  OsResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes, Follow follow) override;
  using Env::read_file;
  OsResult<std::size_t> read_file_into(const std::filesystem::path& path, std::span<char> buffer) override;
  OsResult<std::unique_ptr<WritableFile>> create_file(const std::filesystem::path& path, std::uint32_t mode) override;
  OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsStatus remove(const std::filesystem::path& path) override;
  OsStatus create_directories(const std::filesystem::path& path) override;
  OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override;
  OsResult<FileInfo> file_info(const std::filesystem::path& path, Follow follow) override;
  using Env::file_info;
  OsStatus sync_directory(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<Folder>> open_folder(const std::filesystem::path& path, FolderOpen how) override;

 private:
  Clock& clock() const { return options_.clock ? *options_.clock : system_clock(); }
  mutable std::mutex mutex_;  // over the variables
  Options options_;
};

// Hands the Env's variable overrides to a child about to be started, so a
// program started under a test's home sees that home too.
void apply_to_child(const Env& env, SpawnOptions& options);

}  // namespace os
