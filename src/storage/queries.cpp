/*
 * Runs single-statement queries on a Connection. The integer and existence queries prepare a
 * statement for the one call, while bound_statement and execute_with borrow from the connection's
 * cache. SQLite failures arrive already mapped and are passed on; the checks made here go through
 * Connection::failure so that they are mapped too. Each local statement is released on return,
 * error paths included, but the one bound_statement hands out stays lent until its holder lets it
 * go.
 */
#include "storage/queries.h"

#include <string>
#include <type_traits>
#include <utility>

namespace storage {
namespace {

// Text goes to bind_text directly, which spares building a Value; an integer takes the int64
// overload of bind.
template <class Parameter>
base::Result<bool> exists_with(Connection& connection, std::string_view sql, const Parameter& parameter) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  base::Status bound;
  if constexpr (std::is_same_v<Parameter, std::string_view>)
    bound = statement->bind_text(1, parameter);
  else
    bound = statement->bind(1, parameter);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return connection.failure("the query gave no row");
  return statement->column_int64(0) != 0;
}

}  // namespace

base::Result<std::optional<std::int64_t>> query_int64(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // None means no row at all. A row holding NULL, as SUM over an empty table gives, reads as 0.
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(statement->column_int64(0));
}

base::Result<bool> query_exists(Connection& connection, std::string_view sql, std::string_view parameter) {
  return exists_with(connection, sql, parameter);
}

base::Result<bool> query_exists(Connection& connection, std::string_view sql, std::int64_t parameter) {
  return exists_with(connection, sql, parameter);
}

base::Result<Statement> bound_statement(Connection& connection, std::string_view sql, std::span<const Value> values) {
  auto statement = connection.statement(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Checked before binding, because SQLite treats an unbound parameter as NULL: one value for two
  // parameters would otherwise run with ?2 as NULL.
  if (statement->parameter_count() != static_cast<int>(values.size()))
    return connection.failure("wrong number of parameters: the statement takes " +
                              std::to_string(statement->parameter_count()) + ", " + std::to_string(values.size()) +
                              " given");
  // Values count from 0 and SQL parameters from 1, so values[0] goes to ?1.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto bound = statement->bind(static_cast<int>(i) + 1, values[i]); !bound)
      return std::unexpected(std::move(bound.error()));
  return statement;
}

base::Status execute_with(Connection& connection, std::string_view sql, std::span<const Value> values) {
  auto statement = bound_statement(connection, sql, values);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // By now the first step has run, so this reports the row but does not undo what the statement
  // did.
  if (*row) return connection.failure("the statement returned rows");
  return base::ok();
}

}  // namespace storage
