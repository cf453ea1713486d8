#pragma once
// The index's connection under the index's names: errors carry SQLite's
// message, and the index turns them into its own codes where it reports them.
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "storage/connection.h"
#include "storage/queries.h"
#include "storage/statement.h"

namespace native_runtime::file_search {

using SqlBlob = storage::Blob;
using SqlValue = storage::Value;
using SqlStatement = storage::Statement;

class SqlConnection : public storage::Connection {
 public:
  static base::Result<SqlConnection> open(const std::filesystem::path& path, storage::OpenOptions options) {
    auto connection = storage::Connection::open(path, std::move(options));
    if (!connection) return std::unexpected(std::move(connection.error()));
    return SqlConnection(std::move(*connection));
  }
  static base::Result<SqlConnection> open(const std::filesystem::path& path, int flags) {
    return open(path, storage::OpenOptions{.flags = flags});
  }

  base::Status execute_batch(std::string_view sql) { return execute(sql); }

 private:
  explicit SqlConnection(storage::Connection connection) : storage::Connection(std::move(connection)) {}
};

inline base::Status bind_sql_params(SqlConnection& connection, std::string_view sql, std::span<const SqlValue> values) {
  return storage::execute_with(connection, sql, values);
}

}  // namespace native_runtime::file_search
