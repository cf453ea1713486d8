/*
 * Keeps the roots a scan covered and a record of each file it registered, and later decides
 * whether a file may still be removed. A walk adds roots and files under two separate locks, then
 * the session is marked complete; verification afterwards reads the file afresh and compares it
 * with its record. Verification takes the roots lock first and the files lock inside it, while the
 * other functions take just one of them, and new code must keep that order to avoid a deadlock.
 * Registration throws on a broken lock, whereas the reading functions return an empty or failed
 * result.
 */
#include "native_runtime/core/scan_sessions/scan_sessions.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "native_runtime/core/scan_safety/scan_paths.h"
#include "os/random.h"
#include "payload/path_rules.h"

namespace native_runtime::core::scan_sessions {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string registry_key(std::string_view path) { return payload::path_equality_key(path, payload::PathStyle::Posix); }

// The static makes one draw serve every hash in the process, which the maps need to find their own
// keys again. Eight shifts of 8 bits push the starting constant out completely; it stays as the
// seed only when the random fill fails.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t value = 0x9e3779b97f4a7c15ULL;
    if (os::fill_random(bytes)) {
      for (auto b : bytes) value = (value << 8) | b;
    }
    return value;
  }();
  return seed;
}

// Throws the lock's failure text: the worker ends abnormally.
void or_throw(const base::Status& status) {
  if (!status) throw std::runtime_error(status.error());
}

void break_lock(base::PoisonableMutex& lock) {
  try {
    base::ignore_result(lock.with_lock([]() -> base::Status { throw std::runtime_error("broken for a test"); }),
                        "it throws");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

std::size_t SeededPathHash::operator()(std::string_view key) const {
  // FNV-1a from the process's seed, then a final mix.
  std::uint64_t h = process_seed() ^ 0xcbf29ce484222325ULL;
  for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

// The multiplier is odd, so different folder numbers stay different after the product, and the
// same name in folders 1 and 2 gets two different hashes.
std::size_t ScannedFileKeyHash::operator()(const ScannedFileKey& key) const {
  return SeededPathHash{}(key.name) ^ (static_cast<std::size_t>(key.folder) * 0x9e3779b97f4a7c15ULL);
}

// Callers hold files_lock_, since this reads folders_ and may add to it. For the key "/a/b.txt"
// the last slash is at 2, so the folder part is "/a/" and the name is "b.txt"; a key without a
// slash gets an empty folder part. With add_folder the result is always set.
std::optional<ScannedFileKey> ScanSession::file_key(std::string_view path, bool add_folder) {
  const std::string key = registry_key(path);
  const auto cut = key.rfind('/');
  const std::size_t folder_end = cut == std::string::npos ? 0 : cut + 1;
  std::string folder = key.substr(0, folder_end);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    if (!add_folder) return std::nullopt;
    // Folders are numbered in order of arrival: the size is read before the insertion, so the
    // first one gets 0. Numbers stay unique because folders are never removed singly.
    found = folders_.emplace(std::move(folder), static_cast<std::uint32_t>(folders_.size())).first;
  }
  return ScannedFileKey{found->second, key.substr(folder_end)};
}

ScannedFileRecord scanned_file_record(const os::FileInfo& info, std::optional<FileIdentity> identity) {
  return ScannedFileRecord{identity, info.size, info.modified_ns, info.birth_ns, info.changed_ns};
}

// Two absent optional values count as equal, but an absent and a present one do not. A file
// registered without an identity therefore never passes verification, which always has one to
// compare.
bool file_identity_equal(const ScannedFileRecord& a, const ScannedFileRecord& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.birth_ns == b.birth_ns &&
         a.changed_ns == b.changed_ns && a.identity == b.identity;
}

ScanSession::ScanSession(os::Env& env) : env_(env), start_ms_(env.monotonic_millis()) {}

std::uint64_t ScanSession::age_seconds() const {
  const std::uint64_t now = env_.monotonic_millis();
  // The comparison keeps the unsigned subtraction from wrapping. The division drops the remainder,
  // so 1,799,999 ms is 1799 seconds and the session is still live.
  return now > start_ms_ ? (now - start_ms_) / 1000 : 0;
}

void ScanSession::break_file_registry_lock_for_testing() { break_lock(files_lock_); }
void ScanSession::break_roots_lock_for_testing() { break_lock(roots_lock_); }

bool is_scan_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 80) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::shared_ptr<ScanSession> new_scan_session(os::Env& env) { return std::make_shared<ScanSession>(env); }

base::Status check_scan_session(const ScanSession& session) {
  if (session.cancelled() || session.age_seconds() >= kSessionLifeSeconds) return failure(kScanCancelled);
  return base::ok();
}

void register_scan_root(ScanSession& session, std::string_view root) {
  or_throw(session.roots_lock_.with_lock([&]() -> base::Status {
    for (const auto& listed : session.roots_)
      if (payload::paths_equal(listed, root, payload::PathStyle::Posix)) return base::ok();
    session.roots_.emplace_back(root);
    return base::ok();
  }));
}

void register_scanned_file(ScanSession& session, std::string_view path, const os::FileInfo& metadata,
                           std::optional<FileIdentity> identity) {
  or_throw(session.files_lock_.with_lock([&]() -> base::Status {
    session.files_[*session.file_key(path, true)] = scanned_file_record(metadata, identity);
    return base::ok();
  }));
}

void clear_scan_file_registry(ScanSession& session) {
  session.cancel();
  base::ignore_result(session.files_lock_.with_lock([&]() -> base::Status {
    // Both maps must go together: folder numbers start again from 0 afterwards, and a leftover
    // file key could then match a different folder.
    session.files_.clear();
    session.folders_.clear();
    return base::ok();
  }),
                      "a broken lock leaves the registry; the raised flag refuses every file anyway");
}

std::optional<std::size_t> scanned_file_count(ScanSession& session) {
  auto count = session.files_lock_.with_lock([&]() -> base::Result<std::size_t> { return session.files_.size(); });
  if (!count) return std::nullopt;
  return *count;
}

std::optional<std::vector<std::string>> scan_roots(ScanSession& session) {
  auto roots = session.roots_lock_.with_lock([&]() -> base::Result<std::vector<std::string>> { return session.roots_; });
  if (!roots) return std::nullopt;
  return std::move(*roots);
}

base::Result<VerifiedFile> verify_scanned_file(ScanSession& session, std::string_view path,
                                               const os::MountTable* mounts) {
  if (auto live = check_scan_session(session); !live) return std::unexpected(live.error());
  if (!session.complete()) return failure(kScanNotComplete);
  os::Env& env = session.env();
  return session.roots_lock_.with_lock([&]() -> base::Result<VerifiedFile> {
    if (session.roots_.empty()) return failure(kScanScopeUnavailable);
    std::optional<scan_safety::RecycleTarget> target;
    // The first root that accepts the path decides; a refusal only moves on to the next root.
    for (const auto& root : session.roots_) {
      if (auto accepted = scan_safety::validate_recycle_target(env, path, root, mounts)) {
        target = std::move(*accepted);
        break;
      }
    }
    // What each root said is not passed on.
    if (!target) return failure(scan_safety::kOutsideScanScope);
    auto info = env.file_info(std::filesystem::path(target->path), os::Follow::Yes);
    if (!info) return failure(kCannotAccessScannedFile);
    return session.files_lock_.with_lock([&]() -> base::Result<VerifiedFile> {
      const auto key = session.file_key(target->path, false);
      const auto found = key ? session.files_.find(*key) : session.files_.end();
      // Read before the lookup result is judged, so a hard-linked or unreadable file reports its
      // own error even when it was never registered.
      auto identity = scan_safety::read_file_identity(env, target->path);
      if (!identity) return std::unexpected(identity.error());
      const auto present = scanned_file_record(*info, *identity);
      if (found == session.files_.end() || !file_identity_equal(found->second, present)) return failure(kFileChanged);
      return VerifiedFile{target->path, target->size, os::stamp_of(*info)};
    });
  });
}

}  // namespace native_runtime::core::scan_sessions
