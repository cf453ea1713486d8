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

// A statement lent from the cache with `values` bound by position (?1 to
// ?N). Refused, with nothing run, unless there are exactly as many values as
// the statement has parameters (its highest placeholder index).
base::Result<Statement> bound_statement(Connection& connection, std::string_view sql, std::span<const Value> values);

// bound_statement, run to its end; it must give no row.
base::Status execute_with(Connection& connection, std::string_view sql, std::span<const Value> values);

}  // namespace storage
