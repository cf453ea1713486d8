#pragma once
// Short forms of the queries the stores run again and again.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "storage/connection.h"

namespace storage {

// The first column of the first row as an integer; none when there is no row.
base::Result<std::optional<std::int64_t>> query_int64(Connection& connection, std::string_view sql);

// Whether a "SELECT EXISTS(...)" with the one parameter ?1 answers true.
base::Result<bool> query_exists(Connection& connection, std::string_view sql, std::string_view parameter);
base::Result<bool> query_exists(Connection& connection, std::string_view sql, std::int64_t parameter);

// Through the cache: requires exactly as many values as the statement has
// parameters, binds them by position, runs it and requires that it give no
// row.
base::Status execute_with(Connection& connection, std::string_view sql, std::span<const Value> values);

}  // namespace storage
