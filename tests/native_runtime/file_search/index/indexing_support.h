#pragma once
// Fixtures of the indexing suite: a temporary home whose Env may name another
// program as the worker, an open index storage in it, a mount table that
// marks chosen folders as network shares, file trees, and a count of the rows
// each SQLite transaction wrote.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "os/mounts.h"
#include "os/system_env.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::test {

inline void write_file(const std::filesystem::path& path, std::string_view text = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void make_files(const std::filesystem::path& folder, int count, std::string_view prefix = "f") {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) write_file(folder / (std::string(prefix) + std::to_string(i) + ".txt"));
}

// The real table with each of `remote` mounted on top as an nfs4 share.
inline os::MountTable table_with_remote(os::Env& env, const std::vector<std::string>& remote) {
  auto table = os::read_mount_table(env).value();
  for (const auto& folder : remote) table.mounts.push_back(os::Mount{folder, "nfs4", "server:/export", 0});
  return table;
}

// Rows inserted or updated per committed transaction, from SQLite's hooks.
class TransactionSizes {
 public:
  explicit TransactionSizes(SqlConnection& connection) : db_(connection.native_handle()) {
    sqlite3_update_hook(db_, &TransactionSizes::on_update, this);
    sqlite3_commit_hook(db_, &TransactionSizes::on_commit, this);
  }
  ~TransactionSizes() {
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
  }
  const std::vector<int>& sizes() const { return sizes_; }

 private:
  static void on_update(void* self, int operation, const char*, const char* table, sqlite3_int64) {
    if (operation != SQLITE_DELETE && std::string_view(table) == "files") ++static_cast<TransactionSizes*>(self)->rows_;
  }
  static int on_commit(void* self) {
    auto* sizes = static_cast<TransactionSizes*>(self);
    if (sizes->rows_ > 0) sizes->sizes_.push_back(sizes->rows_);
    sizes->rows_ = 0;
    return 0;
  }
  sqlite3* db_;
  int rows_ = 0;
  std::vector<int> sizes_;
};

// The temporary home with `executable` as the running program.
inline os::SystemEnv::Options env_options(const test_support::TempHome& home, const std::string& executable) {
  os::SystemEnv::Options options;
  for (const auto& [name, value] : home.environment()) options.variables[name] = value;
  options.executable = executable;
  return options;
}

inline std::filesystem::path index_db(const test_support::TempHome& home) {
  return home.state_home() / "file-search" / "index.sqlite";
}

inline IndexStatus status_of(const IndexState& state) {
  std::lock_guard lock(state.status_mutex);
  return state.status;
}

inline bool cached(const IndexState& state, std::string_view path) {
  std::shared_lock lock(state.cache_mutex);
  return state.cache.find_path(path).has_value();
}

using test_support::eventually;

}  // namespace native_runtime::file_search::test
