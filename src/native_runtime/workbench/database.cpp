/*
 * Opens the workbench database and supplies the path and time helpers used around it. The data
 * folder must be made before the database is opened, since opening creates only the file. Opening
 * hands SQLite the flags, the busy timeout and the schema together, so a connection is returned
 * with its tables in place. The path helpers work on text alone, except for the one that resolves
 * a folder on disk.
 */
#include "native_runtime/workbench/database.h"

#include <sqlite3.h>

#include "os/dir_handle.h"
#include "os/files.h"

namespace native_runtime::workbench {

namespace fs = std::filesystem;

base::Result<fs::path> ensure_app_data_dir(const base::Result<fs::path>& resolved) {
  if (!resolved) return base::fail(resolved.error());
  if (auto made = os::create_private_dir(*resolved); !made) return base::fail(made.error());
  return *resolved;
}

base::Result<storage::Connection> open_workbench_database(os::Env& env, const fs::path& folder) {
  const fs::path file = folder / kDatabaseFile;
  // SQLite would create the file with the usual 0644; the texts are the
  // user's own, so a new file starts private (the log files follow its mode).
  if (auto made = env.create_file(file, 0600)) {
    base::ignore_result((*made)->close(), "an empty file; SQLite reports any trouble with it");
  }
  // A failed create_file, as when the database already exists, is passed over; this open decides
  // whether the file can be used.
  return storage::Connection::open(file, storage::OpenOptions{.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                                              .busy_timeout_millis = kBusyTimeoutMillis,
                                                              .setup = kSchemaBatch,
                                                              .errors = {}});
}

base::Result<std::string> canonicalize_folder(os::Env& env, std::string_view text) {
  // A relative path would depend on the working directory, and a NUL would end the path early in a
  // system call.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos)
    return base::fail(std::string(kChooseAbsoluteFolder));
  auto canonical = os::canonical_path(text);
  if (!canonical) return base::fail(canonical.error().text());
  auto info = env.file_info(*canonical, os::Follow::Yes);
  if (!info) return base::fail(info.error().text());
  if (info->kind != os::FileKind::Directory) return base::fail(std::string(kFolderDoesNotExist));
  return std::move(*canonical);
}

std::uint64_t modified_millis(const os::FileInfo& info) {
  // A negative time cast to unsigned would become a huge value in the far future. Otherwise the
  // division drops the fraction: 1,999,999 ns gives 1.
  if (info.modified_ns < 0) return 0;
  return static_cast<std::uint64_t>(info.modified_ns) / 1'000'000u;
}

bool path_contains(std::string_view ancestor, std::string_view path) {
  if (ancestor.empty() || !path.starts_with(ancestor)) return false;
  // Equal texts match, and an ancestor ending in a slash, such as "/", already stops at a
  // component boundary.
  if (path.size() == ancestor.size() || ancestor.back() == '/') return true;
  // For "/p/Photos" and "/p/Photos2" the next character is "2", not a slash, so the shared prefix
  // does not count.
  return path[ancestor.size()] == '/';
}

// The result borrows from the argument. A trailing slash gives an empty name: "/p/a/" has nothing
// after its last slash.
std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace native_runtime::workbench
