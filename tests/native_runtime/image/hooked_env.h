/*
 * Wraps an os::Env and forwards each call to it, first running the std::function set for that kind
 * of access, if there is one. Folders opened through the wrapper come back wrapped as well, at any
 * depth, and keep a reference to the HookedEnv, so access by path and access by folder end in the
 * same hooks. Hooks run on the calling thread without a lock, so set them before a batch starts
 * its threads and make them fit for concurrent calls if it uses several. The real Env must outlive
 * the wrapper, and the wrapper must outlive its folders.
 */
#pragma once
// A real Env (a temporary home's) with hooks, so a test can act at one exact
// point of a batch: when a file is read or created, when the clock is read.
// Every call goes on to the real Env after its hook.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "os/env.h"

namespace image_test {

class HookedEnv final : public os::Env {
 public:
  explicit HookedEnv(os::Env& real) : real_(real) {}

  // An unset hook is skipped; each call site tests it first, because calling an empty
  // std::function throws std::bad_function_call.
  std::function<void(const std::filesystem::path&)> on_read;
  std::function<void(const std::filesystem::path&)> on_create;
  // Runs for monotonic_millis; unix_time_nanos goes straight through.
  std::function<void()> on_clock;
  std::function<void(const std::filesystem::path&)> on_info;
  // An errno value makes the removal fail without touching the file.
  std::function<std::optional<int>(const std::filesystem::path&)> on_remove;

  std::optional<std::string> variable(std::string_view name) const override { return real_.variable(name); }
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override {
    return real_.variable_overrides();
  }
  os::OsResult<std::filesystem::path> executable_path() const override { return real_.executable_path(); }
  std::uint64_t unix_time_nanos() const override { return real_.unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override {
    if (on_clock) on_clock();
    return real_.monotonic_millis();
  }
  void sleep_for(std::chrono::milliseconds duration) override { real_.sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    real_.schedule_after(delay, std::move(task));
  }
  using os::Env::read_file;
  // Overriding one overload hides the others of that name in the base class; the using line above
  // keeps them callable on a HookedEnv.
  os::OsResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      os::Follow follow) override {
    // Runs before the real read, so a hook that rewrites or deletes the file decides what the read
    // finds.
    if (on_read) on_read(path);
    return real_.read_file(path, max_bytes, follow);
  }
  // Reads into a caller's buffer do not report to on_read.
  os::OsResult<std::size_t> read_file_into(const std::filesystem::path& path, std::span<char> buffer) override {
    return real_.read_file_into(path, buffer);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(const std::filesystem::path& path,
                                                              std::uint32_t mode) override {
    if (on_create) on_create(path);
    return real_.create_file(path, mode);
  }
  os::OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename(from, to);
  }
  os::OsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename_no_replace(from, to);
  }
  os::OsStatus remove(const std::filesystem::path& path) override {
    if (on_remove) {
      // A returned errno becomes the result and the real remove is not called; std::nullopt lets
      // the removal go ahead.
      if (auto error = on_remove(path)) return os::os_fail(*error);
    }
    return real_.remove(path);
  }
  os::OsStatus create_directories(const std::filesystem::path& path) override {
    return real_.create_directories(path);
  }
  os::OsResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) override {
    return real_.list_directory(path);
  }
  using os::Env::file_info;
  os::OsResult<os::FileInfo> file_info(const std::filesystem::path& path, os::Follow follow) override {
    if (on_info) on_info(path);
    return real_.file_info(path, follow);
  }
  os::OsStatus sync_directory(const std::filesystem::path& path) override { return real_.sync_directory(path); }
  // Folders held open report to the same hooks, with the file's full path.
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override {
    auto folder = real_.open_folder(path, how);
    if (!folder) return std::unexpected(folder.error());
    // The wrapper takes ownership of the real folder, which closes with it.
    return std::make_unique<Folder>(*this, std::move(*folder));
  }

 private:
  class Folder final : public os::Folder {
   public:
    Folder(HookedEnv& env, std::unique_ptr<os::Folder> real) : env_(env), real_(std::move(real)) {}
    os::OsResult<std::filesystem::path> location() const override { return real_->location(); }
    os::OsResult<os::FileInfo> info() const override { return real_->info(); }
    os::OsResult<os::FileInfo> file_info(std::string_view name, os::Follow follow) override {
      // Folder calls carry a bare name, so it is joined to the folder's location before the hook
      // sees it.
      if (env_.on_info) env_.on_info(full(name));
      return real_->file_info(name, follow);
    }
    os::OsResult<std::unique_ptr<os::WritableFile>> create_file(std::string_view name, std::uint32_t mode) override {
      if (env_.on_create) env_.on_create(full(name));
      return real_->create_file(name, mode);
    }
    os::OsResult<std::unique_ptr<os::WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                                     bool truncate) override {
      // Counts as a creation for the hook even when the file exists already and is not truncated.
      if (env_.on_create) env_.on_create(full(name));
      return real_->open_for_writing(name, mode, truncate);
    }
    os::OsResult<std::unique_ptr<os::ReadableFile>> open_file(std::string_view name) override {
      // Reported once, at the opening; later reads from the returned file do not come back here.
      if (env_.on_read) env_.on_read(full(name));
      return real_->open_file(name);
    }
    os::OsStatus link(std::string_view from, os::Folder& into, std::string_view to) override {
      // The target may be a wrapper too, so the real folder is handed the real one behind it. The
      // two renames below do the same.
      return real_->link(from, unwrap(into), to);
    }
    os::OsStatus rename(std::string_view from, os::Folder& into, std::string_view to) override {
      return real_->rename(from, unwrap(into), to);
    }
    os::OsStatus rename_no_replace(std::string_view from, os::Folder& into, std::string_view to) override {
      return real_->rename_no_replace(from, unwrap(into), to);
    }
    os::OsStatus remove(std::string_view name) override {
      if (env_.on_remove) {
        if (auto error = env_.on_remove(full(name))) return os::os_fail(*error);
      }
      return real_->remove(name);
    }
    os::OsResult<std::unique_ptr<os::Folder>> open_folder(std::string_view name, bool create) override {
      auto folder = real_->open_folder(name, create);
      if (!folder) return std::unexpected(folder.error());
      // Wrapped again, or the hooks would stop at the first subfolder.
      return std::make_unique<Folder>(env_, std::move(*folder));
    }
    // Making a folder does not report to on_create, and remove_folder below does not report to
    // on_remove.
    os::OsResult<std::unique_ptr<os::Folder>> make_folder(std::string_view name, std::uint32_t mode) override {
      auto folder = real_->make_folder(name, mode);
      if (!folder) return std::unexpected(folder.error());
      return std::make_unique<Folder>(env_, std::move(*folder));
    }
    os::OsStatus remove_folder(std::string_view name) override { return real_->remove_folder(name); }
    os::OsResult<std::vector<std::string>> list() override { return real_->list(); }
    os::OsStatus sync() override { return real_->sync(); }

   private:
    std::filesystem::path full(std::string_view name) const {
      // The location is asked for on each call, not stored. If it cannot be had, the hook gets the
      // bare name: an empty path joined with "a.jpg" is "a.jpg".
      auto at = real_->location();
      return (at ? *at : std::filesystem::path()) / std::string(name);
    }
    static os::Folder& unwrap(os::Folder& folder) {
      // The pointer form gives null for a folder that is not one of these wrappers, and such a
      // folder is passed on as it is.
      auto* hooked = dynamic_cast<Folder*>(&folder);
      return hooked ? *hooked->real_ : folder;
    }
    HookedEnv& env_;
    std::unique_ptr<os::Folder> real_;
  };

  os::Env& real_;
};

}  // namespace image_test
