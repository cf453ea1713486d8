#pragma once
// The index lists every file name of the user, so its folder is owner-only:
// the storage folder 0700 and the database files 0600, both owned by the
// running user, checked and set again at every open.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace native_runtime::file_search {

// Sets `folder` (which must exist, be a real folder and belong to this user)
// to 0700, creates the database file `database_name` inside it as an empty
// 0600 file when it is missing (SQLite gives its log files the database
// file's mode), and sets the database and its "-wal" and "-shm" files to 0600.
// A link, a file of another user or a failed call: "file-search:storage".
// The folder part: `folder` must exist, be a real folder (not a link) and
// belong to this user, and is set to 0700. "file-search:storage".
base::Status secure_user_folder(const std::filesystem::path& folder);

base::Status secure_index_folder(const std::filesystem::path& folder, std::string_view database_name);

}  // namespace native_runtime::file_search
