#include "native_runtime/dependencies/libreoffice_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "base/time.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "os/env.h"
#include "os/fd.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/progress.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;

constexpr std::string_view kStagingMarker = ".installing-";
constexpr std::string_view kBackupMarker = ".previous-";
constexpr std::uint32_t kUnixTypeMask = 0xA000;  // both bits set: a symbolic link

std::unexpected<std::string> extract_error(std::string_view what) {
  return base::fail("libreoffice-runtime:extract:" + std::string(what));
}
std::unexpected<std::string> extract_os(int error) { return base::fail(libreoffice_os_failure("extract", error)); }
std::unexpected<std::string> publish_os(int error) { return base::fail(libreoffice_os_failure("publish", error)); }
std::unexpected<std::string> cancelled() { return base::fail(std::string(dd::kCancelled)); }

// The backup name: the runtime folder's extension (the text after the last
// dot of its name) replaced by `replacement`.
fs::path with_extension_replaced(const fs::path& runtime_dir, std::string_view replacement) {
  const std::string name = runtime_dir.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return runtime_dir.parent_path() / (stem + "." + std::string(replacement));
}

std::string backup_stem(const fs::path& runtime_dir) {
  return with_extension_replaced(runtime_dir, "").filename().string();  // "<stem>."
}

std::string process_suffix() { return fmt::format("{}-{}", ::getpid(), base::unix_time_nanos()); }

// "<pid>-<nanoseconds>" of a leftover name, or nothing.
struct LeftoverStamp {
  long pid = 0;
  std::uint64_t nanos = 0;
};
std::optional<LeftoverStamp> parse_stamp(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = base::parse_u64(text.substr(0, dash));
  const auto nanos = base::parse_u64(text.substr(dash + 1));
  if (!pid || !nanos || *pid == 0 || *pid > 0x7fffffff || text.front() == '+' || text[dash + 1] == '+') {
    return std::nullopt;
  }
  return LeftoverStamp{static_cast<long>(*pid), *nanos};
}

// Another install of this process cannot run meanwhile (the download flag
// excludes it), so only other live processes keep their folders.
bool owner_gone(long pid) {
  if (pid == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes the staging folder unless it was published.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    if (!published_) remove_tree(path_);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  void published() { published_ = true; }

 private:
  fs::path path_;
  bool published_ = false;
};

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Timed with the Env's monotonic clock.
class Progress {
 public:
  Progress(os::Env& env, const EventEmitter& emit, std::uint64_t archive_size)
      : env_(env), emit_(emit), size_(archive_size), started_(env.monotonic_millis()), last_(started_) {}

  void file_done(std::uint64_t bytes) {
    ++record_.extracted_files;
    record_.extracted_bytes += bytes;
    const std::uint64_t now = env_.monotonic_millis();
    if (now - last_ >= static_cast<std::uint64_t>(kExtractionProgressInterval.count())) {
      send("installing");
      last_ = now;
    }
  }
  // The final "installing" and the "verifying" after it carry the same record.
  void send_final() {
    send("installing");
    send("verifying", false);
  }
  void send(std::string_view phase, bool refresh = true) {
    if (!emit_) return;
    if (refresh) {
      record_.elapsed_seconds = (env_.monotonic_millis() - started_) / 1000;
    }
    emit_(kLibreOfficeProgressEvent,
          payload::to_json(dd::DependencyDownloadProgress{size_, size_, std::string(phase), record_}));
  }

 private:
  os::Env& env_;
  const EventEmitter& emit_;
  std::uint64_t size_;
  std::uint64_t started_;
  std::uint64_t last_;
  dd::ExtractionProgress record_;
};

bool entry_is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & kUnixTypeMask) == kUnixTypeMask;
}

// Permission bits for a new file: the entry's own, without setuid, setgid
// and sticky bits; owner read and write always.
mode_t file_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX ||
      (attributes >> 16) == 0) {
    return 0644;
  }
  return static_cast<mode_t>(((attributes >> 16) & 0777) | 0600);
}

base::Status make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return extract_os(ec.value());
  return {};
}

// Streams one file entry into `output`; the created file is left in staging on failure.
base::Status extract_file(zip_file_t* entry, const fs::path& output, mode_t mode, std::uint64_t declared,
                          std::vector<char>& buffer, const std::atomic<bool>& cancel) {
  os::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return extract_os(errno);
  // The umask must not take away the bits the runtime needs.
  if (::fchmod(out.get(), mode) != 0) return extract_os(errno);
  std::uint64_t total = 0;
  while (true) {
    if (cancel.load()) return cancelled();
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(entry);
      // The library reports a stored entry that ends before its declared size this way.
      if (zip_error_code_zip(error) == ZIP_ER_INCONS && total != declared) return extract_error("size");
      return extract_os(zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > declared) return extract_error("size");
    if (auto written = os::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return extract_os(os_error_code_of(written.error()));
    }
  }
  if (total != declared) return extract_error("size");
  if (::close(out.release()) != 0) return extract_os(errno);
  return {};
}

base::Status extract_archive(const fs::path& archive, const fs::path& staging, Progress& progress,
                             const std::atomic<bool>& cancel) {
  os::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return extract_os(errno);
  int zip_error = 0;
  ZipHandle zip(zip_fdopen(fd.get(), ZIP_RDONLY, &zip_error));
  if (!zip) return extract_error("zip");
  (void)fd.release();  // the archive owns it now

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return extract_error("zip");
  if (static_cast<std::uint64_t>(count) > kArchiveMaximumEntries) return extract_error("size");

  std::vector<char> buffer(kArchiveCopyBuffer);
  std::uint64_t budget_used = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    if (cancel.load()) return cancelled();
    ZipFileHandle entry(zip_fopen_index(zip.get(), index, 0));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!entry || zip_stat_index(zip.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.name == nullptr) {
      return extract_error("zip");
    }
    const std::string_view name = stat.name;
    if (entry_is_link(zip.get(), index) || !safe_archive_entry_name(name)) return extract_error("entry");
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    std::string_view relative = name;
    while (relative.ends_with('/') || relative.ends_with('\\')) relative.remove_suffix(1);
    const fs::path output = staging / std::string(relative);
    if (folder) {
      if (auto made = make_folders(output); !made) return made;
      continue;
    }
    const std::uint64_t declared = stat.size;
    if (declared > kArchiveMaximumBytes - budget_used) return extract_error("size");
    if (!output.has_parent_path()) return extract_error("entry");
    if (auto made = make_folders(output.parent_path()); !made) return made;
    if (auto done = extract_file(entry.get(), output, file_mode(zip.get(), index), declared, buffer, cancel); !done) {
      return done;
    }
    budget_used += declared;
    progress.file_done(declared);
  }
  return {};
}

base::Status publish(const fs::path& staging, const fs::path& runtime_dir) {
  const fs::path backup = libreoffice_backup_path(runtime_dir);
  bool moved_aside = false;
  struct stat info {};
  if (::lstat(runtime_dir.c_str(), &info) == 0) {
    if (::rename(runtime_dir.c_str(), backup.c_str()) != 0) return publish_os(errno);
    moved_aside = true;
  }
  if (::rename(staging.c_str(), runtime_dir.c_str()) != 0) {
    const int error = errno;
    if (moved_aside) (void)::rename(backup.c_str(), runtime_dir.c_str());
    return publish_os(error);
  }
  if (moved_aside) remove_tree(backup);
  return {};
}

}  // namespace

bool safe_archive_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  while (name.ends_with('/') || name.ends_with('\\')) name.remove_suffix(1);
  bool any = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;  // repeated separators
    if (part == "." || part == "..") return false;
    if (part.find(':') != std::string_view::npos || part.find('\\') != std::string_view::npos) return false;
    if (part.ends_with('.') || part.ends_with(' ')) return false;
    any = true;
  }
  return any;
}

fs::path libreoffice_staging_path(const fs::path& runtime_dir) {
  return runtime_dir.parent_path() /
         (std::string(kLibreOfficeKernelId) + std::string(kStagingMarker) + process_suffix());
}

fs::path libreoffice_backup_path(const fs::path& runtime_dir) {
  return with_extension_replaced(runtime_dir, std::string("previous-") + process_suffix());
}

void remove_interrupted_installs(const fs::path& runtime_dir) {
  const fs::path parent = runtime_dir.parent_path();
  const std::string staging_prefix = std::string(kLibreOfficeKernelId) + std::string(kStagingMarker);
  const std::string backup_prefix = backup_stem(runtime_dir) + std::string(kBackupMarker.substr(1));
  std::vector<fs::path> stale_staging;
  std::map<std::uint64_t, fs::path> stale_backups;  // by time, newest last
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const bool staging = name.starts_with(staging_prefix);
    const bool backup = name.starts_with(backup_prefix);
    if (!staging && !backup) continue;
    auto stamp = parse_stamp(name.substr(staging ? staging_prefix.size() : backup_prefix.size()));
    if (!stamp || !owner_gone(stamp->pid)) continue;
    struct stat info {};
    const fs::path path = parent / entry->d_name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (staging) {
      stale_staging.push_back(path);
    } else {
      stale_backups.emplace(stamp->nanos, path);
    }
  }
  ::closedir(dir);
  for (const auto& path : stale_staging) remove_tree(path);
  // An install stopped between its two renames left the previous runtime
  // under its backup name: put it back rather than lose it.
  struct stat info {};
  if (!stale_backups.empty() && ::lstat(runtime_dir.c_str(), &info) != 0 && errno == ENOENT) {
    auto newest = std::prev(stale_backups.end());
    if (::rename(newest->second.c_str(), runtime_dir.c_str()) == 0) stale_backups.erase(newest);
  }
  for (const auto& [nanos, path] : stale_backups) remove_tree(path);
}

base::Status install_libreoffice_archive(os::Env& env, const fs::path& archive, const fs::path& runtime_dir,
                                         const EventEmitter& emit, std::uint64_t archive_size,
                                         std::string_view expected_manifest) {
  const std::atomic<bool>& cancel = dd::libreoffice_download_cancel();
  remove_interrupted_installs(runtime_dir);
  const fs::path staging = libreoffice_staging_path(runtime_dir);
  if (::mkdir(staging.c_str(), 0755) != 0) return extract_os(errno);
  StagingGuard guard(staging);

  Progress progress(env, emit, archive_size);
  if (auto extracted = extract_archive(archive, staging, progress, cancel); !extracted) return extracted;
  progress.send_final();

  const fs::path soffice = managed_soffice_path(staging);
  if (auto kernel = verify_libreoffice_kernel(soffice, expected_manifest); !kernel) return kernel;
  if (auto probed = probe_libreoffice_version(env, soffice, "managed", kInstallProbeTimeout, true); !probed) {
    return base::fail(probed.error());
  }
  if (cancel.load()) return cancelled();
  if (auto published = publish(staging, runtime_dir); !published) return published;
  guard.published();
  return {};
}

}  // namespace native_runtime::dependencies
