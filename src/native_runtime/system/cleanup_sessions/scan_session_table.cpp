/*
 * Keeps scan sessions in a map by id, and each operation does its whole lookup and change under
 * one hold of the lock, so two opens with the same id cannot both succeed. Sessions are handed out
 * as shared pointers: a sweep drops only the table's share, and a scan still holding one keeps it.
 * The free functions at the end forward to a single table for the process.
 */
#include "native_runtime/system/cleanup_sessions/scan_session_table.h"

#include <stdexcept>

namespace native_runtime::system::cleanup_sessions {
namespace {

namespace sessions = core::scan_sessions;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

void ScanSessionTable::sweep() {
  // Takes no lock itself, so it must run inside with_lock. Cancelled entries go by age as well,
  // after which their ids can be opened again.
  std::erase_if(sessions_, [](const auto& entry) { return entry.second->age_seconds() >= sessions::kSessionLifeSeconds; });
}

base::Result<std::shared_ptr<ScanSession>> ScanSessionTable::open(os::Env& env, std::string_view id) {
  if (!sessions::is_scan_id(id)) return failure(kInvalidSession);
  return lock_.with_lock([&]() -> base::Result<std::shared_ptr<ScanSession>> {
    // Sweeping first keeps expired entries from blocking their id or counting towards the limits.
    sweep();
    const std::string key(id);
    if (sessions_.contains(key)) return failure(kSessionUsed);
    std::size_t live = 0;
    // Cancelled sessions take no live place but still fill the map: 31 live and 100 cancelled
    // allow one more, 32 live do not.
    for (const auto& [_, session] : sessions_)
      if (!session->cancelled()) ++live;
    if (live >= kMaxLiveSessions || sessions_.size() >= kMaxEntries) return failure(kTooManySessions);
    auto session = sessions::new_scan_session(env);
    sessions_.emplace(key, session);
    return session;
  });
}

base::Result<std::shared_ptr<ScanSession>> ScanSessionTable::check(std::string_view id) {
  return lock_.with_lock([&]() -> base::Result<std::shared_ptr<ScanSession>> {
    auto found = sessions_.find(std::string(id));
    if (found == sessions_.end()) return failure(kSessionExpired);
    return found->second;
  });
}

void ScanSessionTable::cancel(os::Env& env, std::string_view id) {
  base::ignore_result(lock_.with_lock([&]() -> base::Status {
    sweep();
    const std::string key(id);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) {
      // The id is validated only here, since one found in the map passed this test when it was
      // added.
      if (!sessions::is_scan_id(id) || sessions_.size() >= kMaxEntries) return base::ok();
      found = sessions_.emplace(key, sessions::new_scan_session(env)).first;
    }
    // Runs for a new placeholder too, which would otherwise remain a live session.
    sessions::clear_scan_file_registry(*found->second);
    return base::ok();
  }),
                      "a cancel reports nothing");
}

std::size_t ScanSessionTable::size_for_testing() {
  auto size = lock_.with_lock([&]() -> base::Result<std::size_t> { return sessions_.size(); });
  // A broken lock gives 0, just like an empty table.
  return size ? *size : 0;
}

void ScanSessionTable::break_lock_for_testing() {
  try {
    // The exception has to leave the callback while the lock is held, as that is what breaks it.
    base::ignore_result(lock_.with_lock([]() -> base::Status { throw std::runtime_error("broken for a test"); }),
                        "it throws");
  } catch (const std::runtime_error&) {
  }
}

ScanSessionTable& large_file_scan_sessions() {
  // C++ initialises a local static once, even when several threads arrive together.
  static ScanSessionTable table;
  return table;
}

base::Result<std::shared_ptr<ScanSession>> open_large_file_scan_session(os::Env& env, std::string_view id) {
  return large_file_scan_sessions().open(env, id);
}
base::Result<std::shared_ptr<ScanSession>> check_recycle_scan_session(std::string_view id) {
  return large_file_scan_sessions().check(id);
}
void cancel_large_file_scan_session(os::Env& env, std::string_view id) { large_file_scan_sessions().cancel(env, id); }

}  // namespace native_runtime::system::cleanup_sessions
