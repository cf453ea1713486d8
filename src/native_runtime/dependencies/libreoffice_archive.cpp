/*
 * Installs a LibreOffice runtime from a downloaded zip by building it under a temporary name
 * beside the target and swapping it in at the end. Leftovers of interrupted installs are handled
 * first; then entry names are checked and their data streamed into the staging tree, and the
 * result must pass a kernel check and a version probe before it is published. Leftover names carry
 * a process id and a time, which tell a later run whether the owner is gone and which backup is
 * newest. Cancellation is polled from a shared flag until publishing starts.
 */
#include "native_runtime/dependencies/libreoffice_archive.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/time.h"
#include "native_runtime/core/zip_source/zip_source.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/progress.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;

constexpr std::string_view kStagingMarker = ".installing-";
// Used only to recognise backups. libreoffice_backup_path spells "previous-" itself, so the two
// must change together or old backups would no longer be found.
constexpr std::string_view kBackupMarker = ".previous-";
constexpr std::uint32_t kUnixTypeMask = 0xA000;  // both bits set: a symbolic link

// The texts follow one pattern, for example "libreoffice-runtime:extract:zip" for an unreadable
// archive and "libreoffice-runtime:extract:size" for a broken size limit.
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
  // Only the last dot counts: "runtime-1.2" becomes "runtime-1." plus the replacement. A leading
  // dot is part of the name, so ".runtime" keeps its whole name as the stem.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return runtime_dir.parent_path() / (stem + "." + std::string(replacement));
}

std::string backup_stem(const fs::path& runtime_dir) {
  return with_extension_replaced(runtime_dir, "").filename().string();  // "<stem>."
}

// The time makes each call give a different name, so a caller that needs a name twice must keep
// the first result.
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
  // Zero is refused because kill(0, ...) addresses the caller's process group, and the upper bound
  // keeps the id positive in a 32-bit pid_t. Signs are refused so that only names in the form
  // process_suffix writes are taken for leftovers.
  if (!pid || !nanos || *pid == 0 || *pid > 0x7fffffff || text.front() == '+' || text[dash + 1] == '+') {
    return std::nullopt;
  }
  return LeftoverStamp{static_cast<long>(*pid), *nanos};
}

// Another install of this process cannot run meanwhile (the download flag
// excludes it), so only other live processes keep their folders.
bool owner_gone(long pid) {
  if (pid == ::getpid()) return true;
  // Signal 0 delivers nothing and only tests for existence. ESRCH alone proves the owner is gone;
  // EPERM means a process with that id exists, so its folder stays.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Timed with the Env's monotonic clock.
class Progress {
 public:
  // Keeps references to the Env and the emitter, so both must outlive this object.
  Progress(os::Env& env, const EventEmitter& emit, std::uint64_t archive_size)
      : env_(env), emit_(emit), size_(archive_size), started_(env.monotonic_millis()), last_(started_) {}

  void file_done(std::uint64_t bytes) {
    ++record_.extracted_files;
    record_.extracted_bytes += bytes;
    const std::uint64_t now = env_.monotonic_millis();
    // Limits events to one per interval however many small files finish. Files in between are
    // still counted and appear in the next event.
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
    // The downloaded and total figures are both the archive size, since the transfer is over by
    // now; the movement is in the extraction record.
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
  // The upper 16 bits hold the Unix mode. A link's 0xA1FF masks to 0xA000 and matches; a regular
  // file's 0x81A4 masks to 0x8000 and does not.
  return ((attributes >> 16) & kUnixTypeMask) == kUnixTypeMask;
}

// Permission bits for a new file: the entry's own, without setuid, setgid
// and sticky bits; owner read and write always.
std::uint32_t file_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX ||
      (attributes >> 16) == 0) {
    return 0644;
  }
  // For example, 04755 becomes 0755 and 0444 becomes 0644.
  return ((attributes >> 16) & 0777) | 0600;
}

// The names of a relative entry path, without empty ones (repeated separators).
std::vector<std::string> parts_of(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "a//b/c" gives a, b, c. After the last name `start` moves past the end, which stops the loop.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) parts.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The folders of the staging tree, made as entries need them; the last one
// reached is kept open, as archives list a folder's files together.
class StagingTree {
 public:
  explicit StagingTree(os::Folder& root) : root_(root) {}

  // The folder of the first `count` parts, made where missing.
  base::Result<os::Folder*> reach(const std::vector<std::string>& parts, std::size_t count) {
    if (count == 0) return &root_;
    const std::vector<std::string> wanted(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    // The returned pointer belongs to this object and stays valid only until a call for a
    // different folder replaces it.
    if (last_ && wanted == last_parts_) return last_.get();
    // Dropped before the walk, so a failure halfway leaves nothing cached that could be matched
    // against the old names.
    last_.reset();
    std::unique_ptr<os::Folder> at;
    for (const auto& part : wanted) {
      // Descends one name at a time from the folder already open, so each step is resolved
      // relative to its parent rather than from a full path.
      auto next = (at ? *at : root_).open_folder(part, true);
      if (!next) return extract_os(next.error().code);
      at = std::move(*next);
    }
    last_ = std::move(at);
    last_parts_ = wanted;
    return last_.get();
  }

 private:
  os::Folder& root_;
  std::unique_ptr<os::Folder> last_;
  std::vector<std::string> last_parts_;
};

// Streams one file entry into a new `name` of `folder`; the created file is
// left in staging on failure.
base::Status extract_file(zip_file_t* entry, os::Folder& folder, const std::string& name, std::uint32_t mode,
                          std::uint64_t declared, std::vector<char>& buffer, const std::atomic<bool>& cancel) {
  auto out = folder.create_file(name, mode);
  if (!out) return extract_os(out.error().code);
  // The umask must not take away the bits the runtime needs.
  if (auto set = (*out)->set_mode(mode); !set) return extract_os(set.error().code);
  std::uint64_t total = 0;
  while (true) {
    // Checked once per buffer, so a cancel takes effect in the middle of a large file.
    if (cancel.load()) return cancelled();
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(entry);
      // The library reports a stored entry that ends before its declared size this way.
      if (zip_error_code_zip(error) == ZIP_ER_INCONS && total != declared) return extract_error("size");
      // Only errors libzip marks as system errors carry an errno; for the others 0 is passed on.
      return extract_os(zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before writing, so an entry that unpacks to more than it declared never puts the
    // excess on disk. The limits in extract_archive rely on this, as they count declared sizes.
    if (total > declared) return extract_error("size");
    if (auto written = os::write_all(**out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return extract_os(written.error().code);
    }
  }
  // Catches the opposite case, data that ends cleanly but too early.
  if (total != declared) return extract_error("size");
  if (auto closed = (*out)->close(); !closed) return extract_os(closed.error().code);
  return {};
}

base::Status extract_archive(os::Env& env, const fs::path& archive, os::Folder& staging, Progress& progress,
                             const std::atomic<bool>& cancel) {
  auto archive_folder = env.open_folder(archive.parent_path(), {.follow = os::Follow::Yes});
  if (!archive_folder) return extract_os(archive_folder.error().code);
  auto file = (*archive_folder)->open_file(archive.filename().native());
  if (!file) return extract_os(file.error().code);
  auto size = (*file)->size();
  if (!size) return extract_os(size.error().code);
  // The reader works on the open file, so `file` is declared first and is destroyed after it.
  const auto zip = core::zip_source::ZipReader::open(**file, *size);
  if (!zip) return extract_error("zip");

  const zip_int64_t count = zip_get_num_entries(zip->zip(), 0);
  if (count < 0) return extract_error("zip");
  // Refused before any entry is unpacked, since a huge number of tiny or empty entries could pass
  // the byte limit.
  if (static_cast<std::uint64_t>(count) > kArchiveMaximumEntries) return extract_error("size");

  StagingTree tree(staging);
  std::vector<char> buffer(kArchiveCopyBuffer);
  std::uint64_t budget_used = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    if (cancel.load()) return cancelled();
    ZipFileHandle entry(zip_fopen_index(zip->zip(), index, 0));
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks in `valid` which fields it filled in. Both name and size are required, because
    // the checks below depend on them.
    if (!entry || zip_stat_index(zip->zip(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.name == nullptr) {
      return extract_error("zip");
    }
    const std::string_view name = stat.name;
    // Links are refused outright, so no later entry can be written through one to a place outside
    // the staging folder.
    if (entry_is_link(zip->zip(), index) || !safe_archive_entry_name(name)) return extract_error("entry");
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    std::string_view relative = name;
    while (relative.ends_with('/') || relative.ends_with('\\')) relative.remove_suffix(1);
    const std::vector<std::string> parts = parts_of(relative);
    if (parts.empty()) return extract_error("entry");
    if (folder) {
      if (auto made = tree.reach(parts, parts.size()); !made) return base::fail(made.error());
      continue;
    }
    const std::uint64_t declared = stat.size;
    // Subtracting avoids an overflow that adding could cause. It cannot go below zero, because
    // each accepted entry fitted in what was left: with a limit of 100 and 30 used, 70 passes and
    // 71 fails.
    if (declared > kArchiveMaximumBytes - budget_used) return extract_error("size");
    // Parent folders are made here too, so an archive need not list a folder before the files in
    // it.
    auto into = tree.reach(parts, parts.size() - 1);
    if (!into) return base::fail(into.error());
    if (auto done = extract_file(entry.get(), **into, parts.back(), file_mode(zip->zip(), index), declared, buffer,
                                 cancel);
        !done) {
      return done;
    }
    budget_used += declared;
    progress.file_done(declared);
  }
  return {};
}

// The staged runtime in place of the old one, which is removed once the swap
// has succeeded.
base::Status publish(os::StagedFolder& staged, const fs::path& runtime_dir) {
  const std::string runtime_name = runtime_dir.filename().native();
  // Kept in a variable because the name contains the current time; asking again would give another
  // name than the one used for the swap.
  const std::string backup_name = libreoffice_backup_path(runtime_dir).filename().native();
  auto swapped = staged.swap_into(runtime_name, backup_name);
  if (!swapped) return publish_os(swapped.error().error.code);
  // The outcome of this removal does not affect the install. A backup that stays matches the
  // prefix remove_interrupted_installs looks for, so a later run can clear it.
  if (*swapped) os::remove_tree(staged.parent(), backup_name);
  return {};
}

// Finds leftovers by name prefix, then keeps only those with a readable stamp, an owner that is
// gone and a real folder behind the name. Anything else in the parent is left alone, and if the
// parent cannot be listed nothing is done.
void remove_interrupted_installs(os::Folder& parent, const fs::path& runtime_dir) {
  const std::string runtime_name = runtime_dir.filename().native();
  const std::string staging_prefix = std::string(kLibreOfficeKernelId) + std::string(kStagingMarker);
  // backup_stem already ends in a dot, so the marker's own dot is dropped: "runtime-1." and
  // "previous-" give "runtime-1.previous-".
  const std::string backup_prefix = backup_stem(runtime_dir) + std::string(kBackupMarker.substr(1));
  std::vector<std::string> stale_staging;
  std::map<std::uint64_t, std::string> stale_backups;  // by time, newest last
  auto names = parent.list();
  if (!names) return;
  for (const auto& name : *names) {
    const bool staging = name.starts_with(staging_prefix);
    const bool backup = name.starts_with(backup_prefix);
    if (!staging && !backup) continue;
    auto stamp = parse_stamp(std::string_view(name).substr(staging ? staging_prefix.size() : backup_prefix.size()));
    if (!stamp || !owner_gone(stamp->pid)) continue;
    // Links are not followed, so a link with a matching name is not taken for a folder.
    auto info = parent.file_info(name, os::Follow::No);
    if (!info || info->kind != os::FileKind::Directory) continue;
    if (staging) {
      stale_staging.push_back(name);
    } else {
      stale_backups.emplace(stamp->nanos, name);
    }
  }
  for (const auto& name : stale_staging) os::remove_tree(parent, name);
  // An install stopped between its two renames left the previous runtime
  // under its backup name: put it back rather than lose it.
  if (!stale_backups.empty()) {
    auto runtime = parent.file_info(runtime_name, os::Follow::No);
    // A backup is put back only when the runtime is known to be missing; an existing one is never
    // replaced by an older copy.
    if (!runtime && runtime.error().code == ENOENT) {
      auto newest = std::prev(stale_backups.end());
      // Once restored, the folder is the live runtime again, so its entry leaves the list that the
      // loop below deletes.
      if (os::publish_folder_no_replace(parent, newest->second, runtime_name)) stale_backups.erase(newest);
    }
  }
  for (const auto& [nanos, name] : stale_backups) os::remove_tree(parent, name);
}

}  // namespace

// Decides whether an entry name stays inside the staging folder. "program/soffice" and "a//b/"
// pass; "/etc/x", "../x", "a/./b", "C:/x" and "a\b" do not. A backslash is accepted only at the
// end, where it marks a folder, and extract_archive strips trailing separators the same way.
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
    // Windows drops trailing dots and spaces from names, so "a." and "a" could mean the same file
    // there; such names are refused.
    if (part.ends_with('.') || part.ends_with(' ')) return false;
    any = true;
  }
  return any;
}

// Placed beside the runtime folder, so publishing is a rename within one parent rather than a
// copy.
fs::path libreoffice_staging_path(const fs::path& runtime_dir) {
  return runtime_dir.parent_path() /
         (std::string(kLibreOfficeKernelId) + std::string(kStagingMarker) + process_suffix());
}

fs::path libreoffice_backup_path(const fs::path& runtime_dir) {
  return with_extension_replaced(runtime_dir, std::string("previous-") + process_suffix());
}

// Does nothing when the parent folder cannot be opened, for instance before anything was
// installed.
void remove_interrupted_installs(os::Env& env, const fs::path& runtime_dir) {
  auto parent = env.open_folder(runtime_dir.parent_path(), {.follow = os::Follow::Yes});
  if (parent) remove_interrupted_installs(**parent, runtime_dir);
}

// The caller must hold the download flag: owner_gone treats this process's own leftovers as
// abandoned, so a second install running here would have its staging folder deleted.
base::Status install_libreoffice_archive(os::Env& env, const fs::path& archive, const fs::path& runtime_dir,
                                         const EventEmitter& emit, std::uint64_t archive_size,
                                         std::string_view expected_manifest) {
  const std::atomic<bool>& cancel = dd::libreoffice_download_cancel();
  auto opened = env.open_folder(runtime_dir.parent_path(), {.follow = os::Follow::Yes});
  if (!opened) return extract_os(opened.error().code);
  std::shared_ptr<os::Folder> parent = std::move(*opened);
  // Must run before the staging folder is created, because the new folder carries this process's
  // id and would be removed as a leftover.
  remove_interrupted_installs(*parent, runtime_dir);
  const fs::path staging = libreoffice_staging_path(runtime_dir);
  os::StagedFolder staged(parent, staging.filename().native());
  if (auto made = staged.create(0755); !made) return extract_os(made.error().code);

  Progress progress(env, emit, archive_size);
  if (auto extracted = extract_archive(env, archive, staged.contents(), progress, cancel); !extracted) {
    return extracted;
  }
  progress.send_final();

  const fs::path soffice = managed_soffice_path(staging);
  // Both checks run on the staged copy, so a runtime that fails them never replaces the one in
  // use.
  if (auto kernel = verify_libreoffice_kernel(env, soffice, expected_manifest); !kernel) return kernel;
  if (auto probed = probe_libreoffice_version(env, soffice, "managed", kInstallProbeTimeout, true); !probed) {
    return base::fail(probed.error());
  }
  // Last point where a cancel counts. The swap that follows is not interrupted, so the old runtime
  // is not left moved aside by a cancel.
  if (cancel.load()) return cancelled();
  return publish(staged, runtime_dir);
}

}  // namespace native_runtime::dependencies
