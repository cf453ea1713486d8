/*
 * Walks a folder tree and collects large files of known categories as candidates. The worker
 * validates the root and registers it with the session, settles the threshold and mode, and lets
 * Walk fill the result it holds by reference; sorting, drive space and timing follow. The session
 * is checked before each folder and each entry, and a failed check ends the scan with its error in
 * place of a partial result. Entries that are passed over mostly end in a counter, so the totals
 * explain what the list leaves out.
 */
#include "native_runtime/system/large_files/large_file_scan.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "native_runtime/core/scan_safety/scan_paths.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "native_runtime/system/large_files/classify.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/file_attributes.h"
#include "os/mounts.h"
#include "payload/path_rules.h"

namespace native_runtime::system::large_files {
namespace {

namespace safety = core::scan_safety;
namespace sessions = core::scan_sessions;

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// A time before the epoch gives none; otherwise the division drops the fraction, so 1999999 ns is
// 1 ms.
std::optional<std::int64_t> modified_millis(const os::FileInfo& info) {
  if (info.modified_ns < 0) return std::nullopt;
  return info.modified_ns / 1'000'000;
}

// Keeps references to the root, mode, session, hooks and result, so all of them must outlive the
// walk.
class Walk {
 public:
  Walk(os::Env& env, const std::string& root, std::uint64_t threshold, const std::string& mode,
       sessions::ScanSession& session, const LargeFileScanHooks& hooks, LargeFileScanResult& result)
      : env_(env), root_(root), threshold_(threshold), mode_(mode), session_(session), hooks_(hooks), result_(result) {
    // The mount table is read once and serves every folder of the walk. If that read fails it
    // stays empty.
    if (auto table = os::read_mount_table(env)) mounts_ = std::move(*table);
  }

  base::Status run() {
    // An explicit stack keeps deep nesting off the call stack. The folder pushed last is visited
    // first.
    std::vector<std::string> stack{root_};
    os::EntryReader reader;
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      if (auto live = sessions::check_scan_session(session_); !live) return live;
      if (hooks_.before_folder) hooks_.before_folder(folder);
      // The check is made when a folder is taken off the stack, just before it is opened, because
      // the folder may have changed since it was pushed.
      if (!safety::ensure_local_real_path(env_, mounts_, folder)) {
        ++result_.protected_dirs;
        ++result_.skipped_dirs;
        continue;
      }
      if (safety::should_skip_scan_dir(env_, folder, root_, result_.protected_dirs)) {
        ++result_.skipped_dirs;
        continue;
      }
      auto handle = os::DirHandle::open_path(folder);
      auto self = handle ? handle->stat_self() : os::OsResult<os::FileInfo>(std::unexpected(handle.error()));
      // `self` is tested first: it holds an error whenever the open failed, so the handle is not
      // dereferenced in that case.
      if (!self || !reader.start(*handle)) {
        ++result_.denied_dirs;
        ++result_.skipped_dirs;
        continue;
      }
      while (true) {
        if (auto live = sessions::check_scan_session(session_); !live) return live;
        // Reaching a limit ends the walk as a success; the worker works out `truncated` from the
        // same counts afterwards.
        if (result_.scanned_files >= kMaxScannedFiles) return base::ok();
        auto entry = reader.next();
        if (!entry) break;  // an error of the listing: the rest is passed over
        if (!*entry) break;
        if (auto done = entry_step(*handle, self->device, folder, **entry, stack); !done) return done;
        if (result_.candidates.size() >= kMaxCandidates) return base::ok();
      }
      // The last entry of a listing may have reached the file limit just before the loop ended, so
      // both limits are tested again before another folder is opened.
      if (result_.scanned_files >= kMaxScannedFiles || result_.candidates.size() >= kMaxCandidates) return base::ok();
    }
    return base::ok();
  }

 private:
  // Sends one entry to the folder stack, to a counter or to the candidates. An entry that cannot
  // be used is no error: it returns ok and the walk goes on.
  base::Status entry_step(const os::DirHandle& handle, std::uint64_t device, const std::string& folder,
                          const os::DirEntry& entry, std::vector<std::string>& stack) {
    const std::string name(entry.name);
    std::string path = join(folder, name);
    auto info = handle.stat_entry(name);
    const auto attributes = info ? os::attributes_of(*info, name, device) : os::FileAttributes{};
    // Entries that cannot be statted and reparse points are neither entered nor listed. Without a
    // stat the listing's type hint tells folder from file, and a name surrogate counts as a
    // protected file even when it is a directory.
    if (!info || (attributes.bits & os::kAttributeReparsePoint) != 0) {
      const bool listed_folder = info ? info->kind == os::FileKind::Directory : entry.type == os::EntryTypeHint::Directory;
      if (listed_folder && !attributes.name_surrogate) {
        ++result_.protected_dirs;
      } else {
        ++result_.protected_files;
      }
      return base::ok();
    }
    // A protected folder is not pushed, so nothing below it reaches the counts.
    if (info->kind == os::FileKind::Directory) {
      if ((attributes.bits & os::kProtectionMask) != 0) {
        ++result_.protected_dirs;
        ++result_.skipped_dirs;
      } else {
        stack.push_back(std::move(path));
      }
      return base::ok();
    }
    // The file skip rule on the stat just taken (it is the file's own).
    ++result_.scanned_files;
    // Worked out before the protection test so that unlisted_protected counts only protected files
    // that also meet the threshold.
    const bool large = info->kind == os::FileKind::Regular && info->size >= threshold_;
    if ((attributes.bits & os::kAttributeReadOnly) != 0 || safety::is_protected_file_name(name) ||
        (attributes.bits & os::kProtectionMask) != 0) {
      ++result_.protected_files;
      if (large) ++result_.unlisted_protected;
      return base::ok();
    }
    // Small files leave here, counted as scanned only, which spares them the classification and
    // the identity read.
    if (!large) return base::ok();
    const auto extension = file_extension(name);
    const std::string_view category =
        category_of(extension ? std::optional<std::string_view>(*extension) : std::nullopt);
    if (category == "other" || !base::is_valid_utf8(name)) {
      ++result_.unlisted_kind;
      return base::ok();
    }
    // In mode "video" a large zip file is counted here and not listed.
    if (mode_ != "all" && category != mode_) {
      ++result_.unlisted_mode;
      return base::ok();
    }
    const Risk risk = risk_of(path, name, category, info->size);
    // Read only for files that passed the other tests. Without an identity the file cannot be
    // registered, so it is counted as protected and not offered.
    auto identity = safety::read_file_identity(env_, path);
    if (!identity) {
      ++result_.protected_files;
      ++result_.unlisted_protected;
      return base::ok();
    }
    // Registration comes before the item is added, so every listed candidate is one the session
    // has been given.
    sessions::register_scanned_file(session_, path, *info, *identity);
    LargeFileItem item;
    // Numbered in the order of discovery, from "lf-1". The later sort moves the items but keeps
    // their ids, so the first row may well be "lf-7".
    item.id = "lf-" + std::to_string(result_.candidates.size() + 1);
    item.path = payload::display_path_string(std::string_view(path));
    item.name = name;
    item.extension = extension.value_or("");
    item.category = std::string(category);
    item.size_bytes = info->size;
    item.modified_at = modified_millis(*info);
    item.folder_hint = folder_hint(root_, folder);
    item.risk = std::string(risk.risk);
    item.local_reason = std::string(risk.advice);
    result_.candidates.push_back(std::move(item));
    return base::ok();
  }

  os::Env& env_;
  const std::string& root_;
  const std::uint64_t threshold_;
  const std::string& mode_;
  sessions::ScanSession& session_;
  const LargeFileScanHooks& hooks_;
  LargeFileScanResult& result_;
  os::MountTable mounts_;
};

}  // namespace

base::Result<LargeFileScanResult> scan_large_files_worker(os::Env& env, scripts::ScriptHost& host,
                                                          const LargeFileScanRequest& request,
                                                          sessions::ScanSession& session,
                                                          const LargeFileScanHooks& hooks) {
  const std::uint64_t started = env.monotonic_millis();
  auto root = safety::validate_scan_folder(env, request.root_path, request.allow_system_drive_root);
  if (!root) return std::unexpected(root.error());
  if (auto live = sessions::check_scan_session(session); !live) return std::unexpected(live.error());
  // Only a validated root is registered, and the walk starts from that same validated path and not
  // from the request's text.
  sessions::register_scan_root(session, *root);

  LargeFileScanResult result;
  result.root_path = payload::display_path_string(std::string_view(*root));
  result.min_size_bytes = size_threshold(request.min_size_mb);
  result.mode = effective_mode(request.mode);
  Walk walk(env, *root, result.min_size_bytes, result.mode, session, hooks, result);
  if (auto walked = walk.run(); !walked) return std::unexpected(walked.error());
  // Reaching a limit exactly is enough to set this, whether or not more files were left.
  result.truncated = result.scanned_files >= kMaxScannedFiles || result.candidates.size() >= kMaxCandidates;

  // Largest first, then by name; files equal in both keep the order in which the walk found them.
  std::stable_sort(result.candidates.begin(), result.candidates.end(), [](const LargeFileItem& a, const LargeFileItem& b) {
    if (a.size_bytes != b.size_bytes) return a.size_bytes > b.size_bytes;
    return a.name < b.name;
  });
  auto space = scripts::read_cleanup_drive_space(env, host, result.root_path);
  // The drive space is an extra: an error or an empty answer leaves the field at its default and
  // the scan still succeeds.
  if (space && *space) result.drive_space = **space;
  const std::uint64_t now = env.monotonic_millis();
  // The values are unsigned, so the comparison keeps the difference from wrapping round.
  result.elapsed_ms = now > started ? now - started : 0;
  return result;
}

}  // namespace native_runtime::system::large_files
