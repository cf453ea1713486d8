/*
 * Checks prepared statements against a real SQLite file: what goes in through bindings must come
 * out of the columns with the same type and bytes. Later tests turn to the connection's statement
 * cache, which takes a statement back when the object lending it goes out of scope. They observe
 * it through prepared_statements, which lists the SQL texts SQLite itself holds prepared, so block
 * scopes in these tests are part of what is tested.
 */
#include "storage/statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/connection.h"
#include "storage/queries.h"
#include "storage_support.h"

namespace storage {
namespace {

using test::prepared_statements;

class StatementTest : public test::StorageTest {};

TEST_F(StatementTest, ValuesRoundTripByType) {
  auto connection = open();
  // Column v has no declared type, so SQLite converts nothing and typeof reports the type that was
  // bound.
  ASSERT_TRUE(connection.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v)").has_value());
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "a".
  const std::string with_nul("a\0b", 3);
  // The integer is -(2^53 + 1), which a double cannot hold: a detour through floating point would
  // give back -9007199254740992.
  const std::vector<std::pair<Value, std::string>> cases{
      {nullptr, "null"},
      {std::int64_t{-9007199254740993}, "integer"},
      {std::string("text é"), "text"},
      {Blob{with_nul}, "blob"},
      {Blob{}, "blob"},  // empty, still not NULL
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The case index becomes the id, so ORDER BY id returns the rows in the order of the cases.
    const Value values[] = {static_cast<std::int64_t>(i), cases[i].first};
    ASSERT_TRUE(execute_with(connection, "INSERT INTO t VALUES(?1,?2)", values).has_value());
  }
  auto rows = connection.prepare("SELECT v, typeof(v) FROM t ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  for (const auto& [value, type] : cases) {
    ASSERT_TRUE(rows->step().value());
    EXPECT_EQ(rows->column_text(1), type);
    EXPECT_EQ(rows->column_is_null(0), type == "null");
    EXPECT_EQ(rows->column_is_integer(0), type == "integer");
  }
  EXPECT_FALSE(rows->step().value());

  ASSERT_TRUE(rows->reset().has_value());
  // After the reset the first step lands on the NULL row again and the second on the integer row.
  ASSERT_TRUE(rows->step().value() && rows->step().value());
  EXPECT_EQ(rows->column_int64(0), -9007199254740993);
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_text(0), "text é");
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_bytes(0), with_nul);
  EXPECT_EQ(rows->column_size(0), 3u);
  ASSERT_EQ(rows->column_blob(0).size(), 3u);
  // The byte after the NUL shows that the blob was not cut short there.
  EXPECT_EQ(rows->column_blob(0)[2], 'b');
}

TEST_F(StatementTest, OwnBindingsForms) {
  auto connection = open();
  ASSERT_TRUE(connection.execute("CREATE TABLE t(a, b, c)").has_value());
  auto insert = connection.prepare("INSERT INTO t VALUES(?1, ?2, ?3)");
  ASSERT_TRUE(insert.has_value());
  const std::vector<std::uint8_t> bytes{0, 255};
  ASSERT_TRUE(insert->bind(1, 42).has_value());
  ASSERT_TRUE(insert->bind_text(2, "x").has_value());
  // An empty span must be stored as a zero-length blob; SQLite binds NULL when it is handed a null
  // data pointer. The typeof check on the first row tells the two apart.
  ASSERT_TRUE(insert->bind_blob(3, {}).has_value());
  ASSERT_TRUE(insert->run().has_value());
  // A reset keeps the bindings.
  ASSERT_TRUE(insert->reset().has_value());
  // Only the third parameter is bound anew, so 42 and "x" in the second row come from the kept
  // bindings.
  ASSERT_TRUE(insert->bind_blob(3, bytes).has_value());
  ASSERT_TRUE(insert->run().has_value());
  EXPECT_EQ(connection.last_insert_rowid(), 2);
  auto rows = connection.prepare("SELECT a, b, hex(c), typeof(c) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_text(3), "blob");
  ASSERT_TRUE(rows->step().value());
  EXPECT_EQ(rows->column_int64(0), 42);
  EXPECT_EQ(rows->column_text(1), "x");
  EXPECT_EQ(rows->column_text(2), "00FF");
  EXPECT_EQ(query_exists(connection, "SELECT EXISTS(SELECT 1 FROM t WHERE b=?1)", "x").value(), true);
  EXPECT_EQ(query_exists(connection, "SELECT EXISTS(SELECT 1 FROM t WHERE a=?1)", 41).value(), false);
  // Both rows hold 42, so nothing matches: the absence of a row comes back as nullopt, not as the
  // number 0.
  EXPECT_EQ(query_int64(connection, "SELECT a FROM t WHERE a=0").value(), std::nullopt);
}

TEST_F(StatementTest, TheCacheLendsOneStatementPerTextAndClearsIt) {
  auto connection = open();
  {
    auto first = connection.statement("SELECT ?1");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->bind(1, 7).has_value());
    ASSERT_TRUE(first->step().value());
    EXPECT_EQ(first->column_int64(0), 7);
  }
  auto again = connection.statement("SELECT ?1");
  ASSERT_TRUE(again.has_value());
  // A multiset counts duplicates, so a single entry proves the second request reused the first
  // statement.
  EXPECT_EQ(prepared_statements(connection), (std::multiset<std::string>{"SELECT ?1"}));
  // Given back reset and unbound: the old row and the 7 are gone.
  ASSERT_TRUE(again->step().value());
  // An unbound parameter reads as NULL in SQLite, where a leftover binding would show 7.
  EXPECT_TRUE(again->column_is_null(0));
  {
    // Asked for while lent: a statement of its own, gone with it.
    auto second = connection.statement("SELECT ?1");
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->bind(1, 8).has_value());
    ASSERT_TRUE(second->step().value());
    EXPECT_EQ(second->column_int64(0), 8);
    // Binding and stepping the second statement leaves the first on its own row.
    EXPECT_TRUE(again->column_is_null(0));
    EXPECT_EQ(prepared_statements(connection), (std::multiset<std::string>{"SELECT ?1", "SELECT ?1"}));
  }
  EXPECT_EQ(prepared_statements(connection), (std::multiset<std::string>{"SELECT ?1"}));
  // Statements prepared for one use never stay.
  { auto own = connection.prepare("SELECT 2"); }
  EXPECT_EQ(prepared_statements(connection), (std::multiset<std::string>{"SELECT ?1"}));
}

TEST_F(StatementTest, TheCacheStaysSmallAndDropsTheLeastRecentlyLent) {
  auto connection = open();
  const auto text = [](std::size_t i) { return "SELECT " + std::to_string(i); };
  const std::size_t extra = 8;
  // Each statement here is a temporary, given back at the end of its line, so none is lent when
  // the next text arrives.
  for (std::size_t i = 0; i < kStatementCacheCapacity + extra; ++i) {
    ASSERT_TRUE(connection.statement(text(i)).has_value());
    // The first one is lent again all along, so it stays.
    ASSERT_TRUE(connection.statement(text(0)).has_value());
  }
  std::multiset<std::string> expected{text(0)};
  // Of the capacity + 8 texts, text(0) and the newest capacity - 1 remain. With a capacity of 16,
  // for example, 24 texts are asked for, and 0 and 9 to 23 are left, which makes 16.
  for (std::size_t i = extra + 1; i < kStatementCacheCapacity + extra; ++i) expected.insert(text(i));
  EXPECT_EQ(prepared_statements(connection), expected);

  // With every cached statement lent, one more text still gets a statement.
  std::vector<Statement> lent;
  // The vector keeps the statements lent until the test ends, and is destroyed before the
  // connection they belong to.
  for (const auto& sql : expected) lent.push_back(connection.statement(sql).value());
  {
    auto beyond = connection.statement("SELECT 'beyond'");
    ASSERT_TRUE(beyond.has_value());
    ASSERT_TRUE(beyond->step().value());
    EXPECT_EQ(beyond->column_text(0), "beyond");
  }
  // The extra statement went with its scope and pushed out none of the lent ones.
  EXPECT_EQ(prepared_statements(connection), expected);
}

}  // namespace
}  // namespace storage
