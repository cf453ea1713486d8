/*
 * Checks that a transaction ends in one of two ways, committed or fully rolled back, and that the
 * connection can be used again afterwards. Each test opens a writer whose errors carry the SQLite
 * code, provokes one outcome, and then looks twice: autocommit tells whether a transaction is
 * still open on the writer, and a count from a fresh connection tells what reached the file. The
 * failures are real ones, made with a second connection's locks, a deferred foreign key and a page
 * limit.
 */
#include "storage/transaction.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/connection.h"
#include "storage/queries.h"
#include "storage_support.h"

namespace storage {
namespace {

using test::kReadWriteCreate;

class TransactionTest : public test::StorageTest {
 protected:
  // A mapping that names the extended code, so a test sees why it failed.
  static ErrorMapping coded() {
    // SQLITE_BUSY, which is 5, becomes "store:5", for instance, and the tests build the expected
    // text from the same constants.
    return [](const Failure& failure) { return "store:" + std::to_string(failure.code); };
  }
  // The rollback journal matters to the lock tests: in WAL mode a reader would not hold up a
  // writer's commit.
  Connection writer(std::string_view journal_mode = "DELETE") {
    return open({.flags = kReadWriteCreate,
                 .setup = "PRAGMA journal_mode=" + std::string(journal_mode) + "; CREATE TABLE IF NOT EXISTS t(a)",
                 .errors = coded()});
  }
  // The first value() unwraps the result and the second the optional row, which count(*) yields
  // even for an empty table.
  std::int64_t rows(Connection& connection) { return query_int64(connection, "SELECT count(*) FROM t").value().value(); }
  // Rows as another connection sees them.
  std::int64_t committed_rows() {
    auto outside = open();
    return rows(outside);
  }
};

TEST_F(TransactionTest, CommitKeepsAndScopeExitRollsBack) {
  auto connection = writer();
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction.has_value());
    EXPECT_FALSE(connection.autocommit());
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
    ASSERT_TRUE(transaction->commit().has_value());
  }
  EXPECT_TRUE(connection.autocommit());
  {
    auto transaction = Transaction::begin(connection, Begin::Immediate);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(2)").has_value());
    // The connection sees its own pending insert: one committed row and one that is about to be
    // undone.
    EXPECT_EQ(rows(connection), 2);
  }
  EXPECT_TRUE(connection.autocommit());
  EXPECT_EQ(rows(connection), 1);
  EXPECT_EQ(committed_rows(), 1);
}

TEST_F(TransactionTest, CommitBlockedByAReaderIsRolledBack) {
  auto connection = writer();
  auto reader = open();
  ASSERT_TRUE(reader.execute("BEGIN").has_value());
  auto reading = reader.prepare("SELECT count(*) FROM t");
  // BEGIN alone takes no lock. Stepping the SELECT takes the shared one, and the open transaction
  // holds it.
  ASSERT_TRUE(reading.has_value() && reading->step().value());

  // The write lock taken here can coexist with a reader's shared lock, so the begin and the insert
  // succeed and only the commit collides.
  auto transaction = Transaction::begin(connection, Begin::Immediate);
  ASSERT_TRUE(transaction.has_value());
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
  // The reader's shared lock keeps COMMIT from its exclusive one; SQLite
  // leaves the transaction open, and it must not stay so.
  EXPECT_EQ(transaction->commit().error(), "store:" + std::to_string(SQLITE_BUSY));
  // The transaction object is still in scope, so it was commit() that rolled back, not the
  // destructor.
  EXPECT_TRUE(connection.autocommit());

  // An unfinished SELECT could keep its read lock beyond COMMIT, so the statement is dropped
  // first.
  reading = Statement();
  ASSERT_TRUE(reader.execute("COMMIT").has_value());
  EXPECT_EQ(committed_rows(), 0);
  auto next = Transaction::begin(connection, Begin::Immediate);
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(2)").has_value());
  ASSERT_TRUE(next->commit().has_value());
  // Only the second insert counts; the one from the failed commit does not reappear.
  EXPECT_EQ(committed_rows(), 1);
}

TEST_F(TransactionTest, CommitRefusedByADeferredConstraintIsRolledBack) {
  auto connection = writer();
  ASSERT_TRUE(connection
                  .execute("PRAGMA foreign_keys=ON; CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                           "CREATE TABLE child(parent_id REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)")
                  .has_value());
  auto transaction = Transaction::begin(connection);
  ASSERT_TRUE(transaction.has_value());
  // No parent has id 99, but the deferred constraint lets the insert pass and is checked at
  // COMMIT.
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1); INSERT INTO child VALUES(99)").has_value());
  EXPECT_EQ(transaction->commit().error(), "store:" + std::to_string(SQLITE_CONSTRAINT_FOREIGNKEY));
  EXPECT_TRUE(connection.autocommit());
  EXPECT_EQ(committed_rows(), 0);
}

TEST_F(TransactionTest, AFullDatabaseEndsTheTransactionWithoutARow) {
  auto connection = writer();
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(0)").has_value());
  const std::int64_t pages = query_int64(connection, "PRAGMA page_count").value().value();
  // Two spare pages leave room for small rows, while the million-byte blob needs more than fifteen
  // pages even at SQLite's largest page size of 65536.
  ASSERT_TRUE(connection.execute("PRAGMA max_page_count=" + std::to_string(pages + 2)).has_value());
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
    // SQLite may roll back by itself on this error, so the scope exit has to cope with a
    // transaction that has already ended.
    EXPECT_EQ(connection.execute("INSERT INTO t VALUES(zeroblob(1000000))").error(),
              "store:" + std::to_string(SQLITE_FULL));
  }
  EXPECT_TRUE(connection.autocommit());
  // The row left is the 0 inserted beforehand; the 1, whose own insert had succeeded, went with
  // the transaction.
  EXPECT_EQ(committed_rows(), 1);
  auto transaction = Transaction::begin(connection);
  ASSERT_TRUE(transaction.has_value());
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(2)").has_value());
  ASSERT_TRUE(transaction->commit().has_value());
  EXPECT_EQ(committed_rows(), 2);
}

TEST_F(TransactionTest, ImmediateTakesTheWriteLockAtBegin) {
  // The writer opens first because its setup creates the table, which the other connection's write
  // lock would prevent.
  auto connection = writer();
  auto other = open();
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE").has_value());
  EXPECT_EQ(Transaction::begin(connection, Begin::Immediate).error(), "store:" + std::to_string(SQLITE_BUSY));
  EXPECT_TRUE(connection.autocommit());
  // Deferred waits for its first write to ask.
  auto deferred = Transaction::begin(connection);
  ASSERT_TRUE(deferred.has_value());
  // Begin succeeded without a lock, so the conflict shows up only at this insert.
  EXPECT_EQ(connection.execute("INSERT INTO t VALUES(1)").error(), "store:" + std::to_string(SQLITE_BUSY));
}

}  // namespace
}  // namespace storage
