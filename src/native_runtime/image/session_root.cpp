/*
 * Does the file system work for page sessions: makes the ids, creates the private folders, finds a
 * folder again by its id, removes whole trees and writes page files. The root has to exist before
 * a session folder can be created in it, and canonical_session_folder then serves the later
 * lookups. No state is held here between calls; the counter belongs to the caller.
 */
#include "native_runtime/image/session_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

// The atomic fetch_add gives each call its own number, so threads that read the same clock value
// still get different ids, and the pid separates running processes. Process 41 at 1700 with
// counter 3 gives "41-1700-3", which is_session_id accepts.
std::string make_session_id(std::uint64_t unix_nanos, std::atomic<std::uint64_t>& counter) {
  const std::uint64_t number = counter.fetch_add(1);
  return std::to_string(::getpid()) + "-" + std::to_string(unix_nanos) + "-" + std::to_string(number);
}

// With neither "." nor "/" allowed, an id can be neither ".." nor a path of several components.
// The explicit ranges do not depend on the locale.
bool is_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

base::Status ensure_private_root(const fs::path& root) {
  std::error_code error;
  fs::create_directories(root.parent_path(), error);
  if (error) return base::fail(error.message());
  // An existing entry is no error yet; the checks below decide whether it may be used. lstat is
  // needed for them because it describes a link itself and not the folder it points to.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(std::error_code(errno, std::system_category()).message());
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return base::fail(std::error_code(errno, std::system_category()).message());
  if (!S_ISDIR(info.st_mode)) return base::fail("the session root is not a folder");
  if (info.st_uid != ::geteuid()) return base::fail("the session root belongs to another user");
  // The mask takes the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and
  // is kept.
  if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return base::fail(std::error_code(errno, std::system_category()).message());
  }
  return base::ok();
}

// mkdir tests and creates in one step, so of two callers with the same name just one gets Created.
SessionFolder create_session_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return SessionFolder::Created;
  return errno == EEXIST ? SessionFolder::Exists : SessionFolder::Failed;
}

std::optional<fs::path> canonical_session_folder(const fs::path& root, std::string_view id) {
  if (!is_session_id(id)) return std::nullopt;
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  const fs::path canonical = fs::canonical(root / std::string(id), error);
  if (error) return std::nullopt;
  // Component-wise: "/tmp/root-x" does not lie under "/tmp/root".
  auto [root_end, inside] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical.begin(), canonical.end());
  // The whole root must match and at least one component must follow it: "/tmp/root/a" passes,
  // "/tmp/root" itself does not.
  if (root_end != canonical_root.end() || inside == canonical.end()) return std::nullopt;
  if (!fs::is_directory(canonical, error) || error) return std::nullopt;
  return canonical;
}

// remove_all reports no error for a missing path, so a folder that is already gone counts as
// removed.
bool remove_session_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  return !error;
}

void purge_session_root(const fs::path& root) {
  std::error_code error;
  // A link in its place is removed as a link; nothing behind it is touched.
  fs::remove_all(root, error);
}

std::expected<void, PageWriteError> write_new_page_file(os::Env& env, const fs::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  auto file = env.create_file(path, 0600);
  if (!file) return std::unexpected(PageWriteError{false, file.error().text()});
  // For failures while the file is still open: closes it, deletes the partial page and passes on
  // the first error, not one from the cleanup.
  const auto fail = [&](const os::OsError& error) {
    base::ignore_result((*file)->close(), "cleanup; the failure is returned");
    base::ignore_result(env.remove(path), "cleanup; the failure is returned");
    return std::unexpected(PageWriteError{true, error.text()});
  };
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A write may take just part of the bytes, so the rest is offered again. A write of 0 bytes
  // would repeat forever and is turned into EIO.
  while (!rest.empty()) {
    auto written = (*file)->write_some(rest);
    if (!written) return fail(written.error());
    if (*written == 0) return fail(os::OsError{EIO});
    rest.remove_prefix(*written);
  }
  if (auto synced = (*file)->sync(); !synced) return fail(synced.error());
  // Does not go through `fail`, which would close the file a second time.
  if (auto closed = (*file)->close(); !closed) {
    base::ignore_result(env.remove(path), "cleanup; the failure is returned");
    return std::unexpected(PageWriteError{true, closed.error().text()});
  }
  return {};
}

}  // namespace native_runtime::image
