#pragma once
// The workbench's durable state: the application data folder, the SQLite
// file "workbench.sqlite" in it (the document index and the folder
// automation's bookkeeping), and the small file-system routines the document
// index and folder automation share. Every caller opens its own connection
// for one request or one unit of work; SQLite's own message is the error.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "storage/connection.h"

namespace native_runtime::workbench {

inline constexpr std::string_view kDatabaseFile = "workbench.sqlite";
inline constexpr int kBusyTimeoutMillis = 5000;

// Run once on every open: the log mode, then the three tables.
inline constexpr std::string_view kSchemaBatch =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS documents(path TEXT PRIMARY KEY, root TEXT NOT NULL, name TEXT NOT NULL, bytes "
    "INTEGER NOT NULL, modified INTEGER NOT NULL, text TEXT NOT NULL, truncated INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS folder_seen(rule TEXT NOT NULL,path TEXT NOT NULL,stamp TEXT NOT NULL,state TEXT NOT "
    "NULL,PRIMARY KEY(rule,path));"
    "CREATE TABLE IF NOT EXISTS folder_history(id INTEGER PRIMARY KEY AUTOINCREMENT,rule TEXT NOT NULL,path TEXT NOT "
    "NULL,state TEXT NOT NULL,message TEXT NOT NULL,output TEXT NOT NULL,created INTEGER NOT NULL);";

inline constexpr std::string_view kChooseAbsoluteFolder = "Choose an absolute folder path";
inline constexpr std::string_view kFolderDoesNotExist = "Folder does not exist";

// The application data folder as the shell resolved it (or the shell's
// error), made with its missing parents. The folder itself is private
// (0700): it holds the user's document texts.
base::Result<std::filesystem::path> ensure_app_data_dir(const base::Result<std::filesystem::path>& resolved);

// Opens (creating it, 0600, when missing) the database in `folder`, sets the
// busy timeout and runs the schema batch; SQLite's message on any failure.
base::Result<storage::Connection> open_workbench_database(os::Env& env, const std::filesystem::path& folder);

// An absolute folder argument resolved through every link: its canonical
// path text, or "Choose an absolute folder path", the system's error text,
// "Folder does not exist".
base::Result<std::string> canonicalize_folder(os::Env& env, std::string_view text);

// Last-write time in whole milliseconds since 1970; 0 before it.
std::uint64_t modified_millis(const os::FileInfo& info);

// Whether `ancestor` is `path` or a folder above it, by whole components
// ("/p/Photos" holds "/p/Photos/a" but not "/p/Photos2").
bool path_contains(std::string_view ancestor, std::string_view path);

// The last component of a path text; empty for "/" or "".
std::string_view file_name_of(std::string_view path);

}  // namespace native_runtime::workbench
