/*
 * Makes, finds and deletes private session folders under one root, and writes the page files that
 * go into them. The root is opened through its parent and checked while held open, and sessions
 * are created through that same handle. Later calls start from an id alone, which must pass a
 * character check and then resolve to a directory below the root. Deletion goes through the parent
 * folder, so the named folder disappears along with its content.
 */
#include "native_runtime/image/pdf_pages/session_root.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "os/env.h"
#include "os/folder_mode.h"
#include "os/outputs.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

// For example "4210-1700000000000000000-3". The process id separates running processes, the
// counter separates calls within one, and digits and hyphens are all is_session_id accepts without
// question.
std::string make_session_id(std::uint64_t unix_nanos, std::atomic<std::uint64_t>& counter) {
  const std::uint64_t number = counter.fetch_add(1);
  return std::to_string(::getpid()) + "-" + std::to_string(unix_nanos) + "-" + std::to_string(number);
}

// Dots and slashes are refused, so an id joined to the root cannot be ".." or name a deeper path.
bool is_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

base::Result<std::unique_ptr<os::Folder>> ensure_private_root(os::Env& env, const fs::path& root) {
  if (!root.is_absolute() || !root.has_filename()) return base::fail(os::OsError{EINVAL}.text());
  const fs::path parent_path = root.parent_path();
  if (auto made = env.create_directories(parent_path); !made) return base::fail(made.error().text());
  auto parent = env.open_folder(parent_path, {.follow = os::Follow::Yes});
  if (!parent) return base::fail(parent.error().text());
  const std::string name = root.filename().native();
  // An existing entry is accepted at this point, since the root outlives single sessions; the
  // checks below decide whether it can be used.
  if (auto made = (*parent)->make_folder(name, 0700); !made && made.error().code != EEXIST) {
    return base::fail(made.error().text());
  }
  // Judged on the folder held open, which is the one handed out: a link or
  // anything else in its place is refused, never followed.
  auto folder = (*parent)->open_folder(name, false);
  if (!folder) {
    const int code = folder.error().code;
    if (code == ELOOP || code == ENOTDIR) return base::fail("the session root is not a folder");
    return base::fail(folder.error().text());
  }
  auto info = (*folder)->info();
  if (!info) return base::fail(info.error().text());
  // Comes before the mode is narrowed: another owner could widen the folder again at will.
  if (info->owner != ::geteuid()) return base::fail("the session root belongs to another user");
  // 077 covers the group and other bits. A mode of 0755 is set to 0700, while 0700 is left alone.
  if ((info->mode & 077) != 0) {
    if (auto narrowed = os::set_folder_mode(**folder, 0700); !narrowed) return base::fail(narrowed.error().text());
  }
  return std::move(*folder);
}

// Exists is kept apart from Failed so that the caller can try another id; a folder already there
// is not taken over as a new session.
SessionFolder create_session_folder(os::Folder& root, std::string_view id) {
  auto made = root.make_folder(id, 0700);
  if (made) return SessionFolder::Created;
  return made.error().code == EEXIST ? SessionFolder::Exists : SessionFolder::Failed;
}

std::optional<fs::path> canonical_session_folder(os::Env& env, const fs::path& root, std::string_view id) {
  if (!is_session_id(id)) return std::nullopt;
  // Links are resolved on the disk itself, as the path gate does.
  std::error_code error;
  // The root is resolved too, since a link in its own path would otherwise make the comparison
  // fail for a valid session.
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  const fs::path canonical = fs::canonical(root / std::string(id), error);
  if (error) return std::nullopt;
  // Component-wise: "/tmp/root-x" does not lie under "/tmp/root".
  auto [root_end, inside] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical.begin(), canonical.end());
  // The first test demands that every component of the root matched; the second refuses the root
  // itself, which has nothing after it.
  if (root_end != canonical_root.end() || inside == canonical.end()) return std::nullopt;
  auto info = env.file_info(canonical, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Directory) return std::nullopt;
  return canonical;
}

bool remove_session_tree(os::Env& env, const fs::path& folder) {
  if (!folder.is_absolute() || !folder.has_filename()) return false;
  auto parent = env.open_folder(folder.parent_path(), {.follow = os::Follow::Yes});
  if (!parent) return false;
  return os::remove_tree_reporting(**parent, folder.filename().native()).has_value();
}

// Does its best and reports nothing. The root goes too, and ensure_private_root makes it again
// when next called.
void purge_session_root(os::Env& env, const fs::path& root) {
  if (!root.is_absolute() || !root.has_filename()) return;
  auto parent = env.open_folder(root.parent_path(), {.follow = os::Follow::Yes});
  if (!parent) return;
  // A link in its place is removed as a link; nothing behind it is touched.
  os::remove_tree(**parent, root.filename().native());
}

// The flag in the error tells whether the file had been created. After creation, each failure path
// also tries to remove the file, so a partial page is not left on purpose.
std::expected<void, PageWriteError> write_new_page_file(os::Env& env, const fs::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  auto file = env.create_file(path, 0600);
  if (!file) return std::unexpected(PageWriteError{false, file.error().text()});
  const auto fail = [&](const os::OsError& error) {
    base::ignore_result((*file)->close(), "cleanup; the failure is returned");
    base::ignore_result(env.remove(path), "cleanup; the failure is returned");
    return std::unexpected(PageWriteError{true, error.text()});
  };
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    auto written = (*file)->write_some(rest);
    if (!written) return fail(written.error());
    // Without this, a write that takes nothing would repeat for ever, because rest would not
    // shrink.
    if (*written == 0) return fail(os::OsError{EIO});
    rest.remove_prefix(*written);
  }
  // Brings delayed write errors to light while the file can still be removed and the page refused.
  if (auto synced = (*file)->sync(); !synced) return fail(synced.error());
  // Does not use fail, which would close the file a second time.
  if (auto closed = (*file)->close(); !closed) {
    base::ignore_result(env.remove(path), "cleanup; the failure is returned");
    return std::unexpected(PageWriteError{true, closed.error().text()});
  }
  return {};
}

}  // namespace native_runtime::image
