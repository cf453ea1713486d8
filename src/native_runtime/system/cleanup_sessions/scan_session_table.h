#pragma once
// The large-file scans' sessions by the scan id the page chose: a scan opens
// its session here, a move to the Trash finds it, a cancel marks it. An id
// serves one scan only; a cancel that arrives before its scan leaves a
// cancelled placeholder, so that scan never starts. Sessions leave the table
// at the first Open or Cancel after they are 1800 seconds old.
//
// The texts are this table's own; the duplicate finder's registry words
// its failures differently.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/core/scan_sessions/scan_sessions.h"

namespace os {
class Env;
}

namespace native_runtime::system::cleanup_sessions {

using core::scan_sessions::ScanSession;

inline constexpr std::string_view kInvalidSession = "Invalid cleanup scan session";
inline constexpr std::string_view kStateUnavailable = "Cleanup state unavailable";
inline constexpr std::string_view kSessionUsed = "Cleanup session already used or cancelled";
inline constexpr std::string_view kTooManySessions = "Too many cleanup sessions; retry later";
inline constexpr std::string_view kSessionExpired = "Cleanup scan session expired; scan again";
inline constexpr std::size_t kMaxLiveSessions = 32;
inline constexpr std::size_t kMaxEntries = 4096;

class ScanSessionTable {
 public:
  ScanSessionTable() = default;
  ScanSessionTable(const ScanSessionTable&) = delete;
  ScanSessionTable& operator=(const ScanSessionTable&) = delete;

  // A new session under `id`, after the sweep: kInvalidSession,
  // kSessionUsed (the id is taken, whatever its state), kTooManySessions (32
  // sessions not cancelled, or 4096 entries), kStateUnavailable.
  base::Result<std::shared_ptr<ScanSession>> open(os::Env& env, std::string_view id);
  // The session under `id`, whatever its state; nothing is swept.
  base::Result<std::shared_ptr<ScanSession>> check(std::string_view id);
  // After the sweep, cancels the session and empties its registry; an
  // unknown valid id gets a cancelled placeholder while fewer than 4096
  // entries exist. Reports nothing.
  void cancel(os::Env& env, std::string_view id);

  std::size_t size_for_testing();
  // Leaves the lock broken, as a holder that failed inside would.
  void break_lock_for_testing();

 private:
  void sweep();

  base::PoisonableMutex lock_{kStateUnavailable};
  std::unordered_map<std::string, std::shared_ptr<ScanSession>> sessions_;
};

// The table of this process, made on first use.
ScanSessionTable& large_file_scan_sessions();
base::Result<std::shared_ptr<ScanSession>> open_large_file_scan_session(os::Env& env, std::string_view id);
base::Result<std::shared_ptr<ScanSession>> check_recycle_scan_session(std::string_view id);
void cancel_large_file_scan_session(os::Env& env, std::string_view id);

}  // namespace native_runtime::system::cleanup_sessions
