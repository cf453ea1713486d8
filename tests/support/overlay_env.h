#pragma once
// A real Env with some files replaced: reads, file infos and folder listings
// of the overlaid paths (and of the folders above them) come from memory,
// everything else goes to the real Env. For the system files a test cannot
// write, such as /proc/self/mountinfo or sysfs entries, while the rest of the
// program works on a temporary home. Files may be changed while the code runs.
//
//   OverlayEnv env(home.env());
//   env.set_file("/proc/self/mountinfo", table);
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "os/env.h"

namespace test_support {

class OverlayEnv final : public os::Env {
 public:
  explicit OverlayEnv(os::Env& real) : real_(real) {}

  void set_file(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
  }
  void remove_file(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }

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
                                      os::Follow follow) override {
    if (auto overlaid = lookup(path)) {
      if (!*overlaid) return os::os_fail(EISDIR);
      if ((*overlaid)->size() > max_bytes) return os::os_fail(EFBIG);
      return **overlaid;
    }
    if (shadowed(path)) return os::os_fail(ENOENT);
    return real_.read_file(path, max_bytes, follow);
  }
  os::OsResult<std::size_t> read_file_into(const std::filesystem::path& path, std::span<char> buffer) override {
    if (auto overlaid = lookup(path)) {
      if (!*overlaid) return os::os_fail(EISDIR);
      const std::size_t count = std::min(buffer.size(), (*overlaid)->size());
      std::copy_n((*overlaid)->data(), count, buffer.data());
      return count;
    }
    if (shadowed(path)) return os::os_fail(ENOENT);
    return real_.read_file_into(path, buffer);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(const std::filesystem::path& path,
                                                              std::uint32_t mode) override {
    return real_.create_file(path, mode);
  }
  os::OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename(from, to);
  }
  os::OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename_no_replace(from, to);
  }
  os::OsStatus remove(const std::filesystem::path& path) override { return real_.remove(path); }
  os::OsStatus create_directories(const std::filesystem::path& path) override {
    return real_.create_directories(path);
  }
  os::OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override {
    if (auto overlaid = lookup(path)) {
      if (*overlaid) return os::os_fail(ENOTDIR);
      return names_below(path.string());
    }
    if (shadowed(path)) return os::os_fail(ENOENT);
    return real_.list_directory(path);
  }
  os::OsResult<os::FileInfo> file_info(const std::filesystem::path& path, os::Follow follow) override {
    if (auto overlaid = lookup(path)) {
      os::FileInfo info;
      info.kind = *overlaid ? os::FileKind::Regular : os::FileKind::Directory;
      info.size = *overlaid ? (*overlaid)->size() : 0;
      info.mode = *overlaid ? 0444 : 0555;
      return info;
    }
    if (shadowed(path)) return os::os_fail(ENOENT);
    return real_.file_info(path, follow);
  }
  using os::Env::file_info;
  os::OsStatus sync_directory(const std::filesystem::path& path) override { return real_.sync_directory(path); }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override {
    return real_.open_folder(path, how);
  }

 private:
  // A file's content, or none for a folder above overlaid files; nothing
  // when the path is not overlaid.
  std::optional<std::optional<std::string>> lookup(const std::filesystem::path& path) const {
    const std::string key = path.lexically_normal().string();
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(key); it != files_.end()) return std::optional<std::string>(it->second);
    const std::string prefix = key.ends_with('/') ? key : key + "/";
    for (const auto& [name, content] : files_)
      if (name.starts_with(prefix)) return std::optional<std::string>();
    return std::nullopt;
  }
  // The overlaid trees replace the real ones: /proc/self/mountinfo stays fake
  // even where the test set up no file of its own below an overlaid root.
  bool shadowed(const std::filesystem::path& path) const {
    const std::string key = path.lexically_normal().string();
    std::lock_guard lock(mutex_);
    for (const char* root : {"/sys/", "/run/udev/", "/proc/self/mountinfo"})
      if (key.starts_with(root) || key + "/" == root) return !files_.empty();
    return false;
  }
  std::vector<std::string> names_below(const std::string& folder) const {
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::set<std::string> names;
    std::lock_guard lock(mutex_);
    for (const auto& [name, content] : files_) {
      if (!name.starts_with(prefix)) continue;
      const std::string rest = name.substr(prefix.size());
      names.insert(rest.substr(0, rest.find('/')));
    }
    return {names.begin(), names.end()};
  }

  os::Env& real_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

}  // namespace test_support
