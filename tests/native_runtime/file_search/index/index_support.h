#pragma once
// The file search suite's fixtures: a temporary home with the index folder in
// it, the sqlite3 command-line tool for looking at the real database from
// outside, and a recorder of the statements a connection runs.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/sql_connection.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::test {

// `sql` run by the sqlite3 tool on `db`; its standard output.
inline std::string sqlite3_cli(const std::filesystem::path& db, std::string_view sql) {
  os::SpawnOptions options;
  options.program = "sqlite3";
  options.args = {db.native(), std::string(sql)};
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto output = os::run_with_deadline(options, std::chrono::seconds(30));
  if (!output) return "sqlite3 failed to start: " + output.error();
  return output->stdout_bytes + output->stderr_bytes;
}

inline std::uint32_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline IndexEntry scanned_entry(std::string path, std::optional<std::uint64_t> size = 1,
                                std::optional<std::uint64_t> modified = 100) {
  return make_index_entry(std::move(path), size, modified, 0, true).value();
}

inline std::vector<SharedPath> shared_paths(const std::vector<std::string>& paths) {
  std::vector<SharedPath> out;
  for (const auto& path : paths) out.push_back(std::make_shared<const std::string>(path));
  return out;
}

// The text of every statement the connection starts, in order.
class StatementLog {
 public:
  explicit StatementLog(SqlConnection& connection) : db_(connection.native_handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  const std::vector<std::string>& statements() const { return statements_; }
  // The number of `sql` statements between each "BEGIN IMMEDIATE" and "COMMIT".
  std::vector<int> per_transaction(std::string_view sql) const {
    std::vector<int> counts;
    bool open = false;
    for (const auto& s : statements_) {
      if (s == "BEGIN IMMEDIATE") {
        counts.push_back(0);
        open = true;
      } else if (s == "COMMIT") {
        open = false;
      } else if (open && s == sql) {
        ++counts.back();
      }
    }
    return counts;
  }

 private:
  static int record(unsigned, void* self, void* stmt, void*) {
    static_cast<StatementLog*>(self)->statements_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

}  // namespace native_runtime::file_search::test
