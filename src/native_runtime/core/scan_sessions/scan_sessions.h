#pragma once
// What ties a scan to the clean-up that follows it, minutes later and in
// another command: the scan's session remembers the folders it covered and
// every file it may offer for removal, with what identifies that file. A
// file goes to the Trash only while the session is complete and less than
// 1800 seconds old, and only while it is still the file the scan saw.
//
//   auto session = new_scan_session(env);
//   register_scan_root(*session, root);             // before the walk
//   register_scanned_file(*session, path, info, identity);
//   session->mark_complete();
//   ... later, per file ...
//   auto verified = verify_scanned_file(*session, path);
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "os/dir_handle.h"
#include "os/env.h"

namespace native_runtime::core::scan_sessions {

using scan_safety::FileIdentity;

inline constexpr std::string_view kScanCancelled = "cleanup-scan-cancelled";
inline constexpr std::string_view kScanNotComplete = "Scan is not complete";
inline constexpr std::string_view kCleanupStateUnavailable = "Cleanup state unavailable";
inline constexpr std::string_view kScanScopeUnavailable = "Scan scope is unavailable; scan again";
inline constexpr std::string_view kCannotAccessScannedFile = "Cannot access scanned file";
inline constexpr std::string_view kFileChanged = "File changed or was not in this scan; scan again";
inline constexpr std::uint64_t kSessionLifeSeconds = 1800;

// What the scan saw of one file. Linux keeps no sharing modes, so the change
// time is kept as well: a write whose modification time is set back
// afterwards still moves it.
struct ScannedFileRecord {
  std::optional<FileIdentity> identity;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::int64_t> birth_ns;
  std::int64_t changed_ns = 0;
};
ScannedFileRecord scanned_file_record(const os::FileInfo& info, std::optional<FileIdentity> identity);
bool file_identity_equal(const ScannedFileRecord& a, const ScannedFileRecord& b);

// Hashes the registry's keys with a seed drawn once per process.
struct SeededPathHash {
  std::size_t operator()(std::string_view key) const;
  std::size_t operator()(const std::string& key) const { return (*this)(std::string_view(key)); }
};

// A registered file: its folder's key (up to the last "/", kept once in the
// session) by number, and its name.
struct ScannedFileKey {
  std::uint32_t folder = 0;
  std::string name;
  bool operator==(const ScannedFileKey&) const = default;
};
struct ScannedFileKeyHash {
  std::size_t operator()(const ScannedFileKey& key) const;
};

struct VerifiedFile;

class ScanSession {
 public:
  explicit ScanSession(os::Env& env);
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  os::Env& env() const { return env_; }
  // Whole seconds since the session was made, on the Env's monotonic clock.
  std::uint64_t age_seconds() const;
  bool cancelled() const { return cancelled_.load(std::memory_order_seq_cst); }
  bool complete() const { return complete_.load(std::memory_order_seq_cst); }
  // Raises the flag; a raised cancel flag is never cleared.
  void cancel() { cancelled_.exchange(true, std::memory_order_seq_cst); }
  void mark_complete() { complete_.exchange(true, std::memory_order_seq_cst); }

  // Tests: leaves the lock of the registry of scanned files (or of the
  // roots) broken, as a holder that failed inside would.
  void break_file_registry_lock_for_testing();
  void break_roots_lock_for_testing();
  // Tests: what the registry holds, read past its lock even when broken.
  std::size_t registered_files_for_testing() const { return files_.size(); }

 private:
  friend void register_scan_root(ScanSession&, std::string_view);
  friend void register_scanned_file(ScanSession&, std::string_view, const os::FileInfo&, std::optional<FileIdentity>);
  friend void clear_scan_file_registry(ScanSession&);
  friend std::optional<std::size_t> scanned_file_count(ScanSession&);
  friend std::optional<std::vector<std::string>> scan_roots(ScanSession&);
  friend base::Result<VerifiedFile> verify_scanned_file(ScanSession&, std::string_view, const os::MountTable*);

  os::Env& env_;
  const std::uint64_t start_ms_;
  base::PoisonableMutex files_lock_{kCleanupStateUnavailable};
  // Keyed by the path's component form, so "/a//b" and "/a/b" are one file;
  // the folder part of that form is held once for all its files.
  std::unordered_map<std::string, std::uint32_t, SeededPathHash> folders_;
  std::unordered_map<ScannedFileKey, ScannedFileRecord, ScannedFileKeyHash> files_;
  // The key of `path` when its folder is known (or `add_folder`), else none.
  std::optional<ScannedFileKey> file_key(std::string_view path, bool add_folder);
  base::PoisonableMutex roots_lock_{kCleanupStateUnavailable};
  std::vector<std::string> roots_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> complete_{false};
};

std::shared_ptr<ScanSession> new_scan_session(os::Env& env);

// The ids pages give their scans: 16 to 80 ASCII letters, digits or "-".
bool is_scan_id(std::string_view id);

// kScanCancelled once the session is cancelled or 1800 seconds old.
base::Status check_scan_session(const ScanSession& session);

// Adds a scope root unless one equal to it component by component is listed.
// A broken lock throws, so the worker ends abnormally and the command
// answers its worker-failure text.
void register_scan_root(ScanSession& session, std::string_view root);
// Records the file as the walk read it (links not followed), replacing an
// earlier record under the same path. A broken lock throws as above.
void register_scanned_file(ScanSession& session, std::string_view path, const os::FileInfo& metadata,
                           std::optional<FileIdentity> identity);
// Raises the cancel flag, then empties the registry; with a broken lock the
// registry stays as it is. Never fails.
void clear_scan_file_registry(ScanSession& session);
// The number of registered files; none with a broken lock.
std::optional<std::size_t> scanned_file_count(ScanSession& session);
// The scope roots in the order registered; none with a broken lock.
std::optional<std::vector<std::string>> scan_roots(ScanSession& session);

struct VerifiedFile {
  std::string path;  // canonical
  std::uint64_t size = 0;
  // What the move must find again right before it moves the file.
  os::FileStamp stamp;
};
// Whether the file is one the complete, live session registered and still
// the very file it saw.
base::Result<VerifiedFile> verify_scanned_file(ScanSession& session, std::string_view path,
                                               const os::MountTable* mounts = nullptr);

}  // namespace native_runtime::core::scan_sessions
