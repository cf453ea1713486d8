/*
 * Runs SQLite checkpoints on a database in WAL mode and compares what they report with the state
 * of the log. Each case inserts through a writing connection first, so that there are frames to
 * copy. An open reader is the one thing that changes the outcome, and it shows as a busy flag in a
 * successful result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/connection.h"
#include "storage/statement.h"
#include "storage_support.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using test::kReadWriteCreate;

class CheckpointTest : public test::StorageTest {
 protected:
  fs::path wal() const { return db().native() + "-wal"; }
  Connection wal_writer() {
    return open({.flags = kReadWriteCreate, .setup = "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(a)"});
  }
};

TEST_F(CheckpointTest, TruncateEmptiesTheLog) {
  auto connection = wal_writer();
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
  ASSERT_GT(fs::file_size(wal()), 0u);
  auto done = connection.checkpoint(CheckpointMode::Truncate);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(done->busy);
  EXPECT_EQ(fs::file_size(wal()), 0u);
}

TEST_F(CheckpointTest, AReaderMakesItBusyNotFailed) {
  auto connection = wal_writer();
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
  auto reader = open();
  ASSERT_TRUE(reader.execute("BEGIN").has_value());
  auto reading = reader.prepare("SELECT count(*) FROM t");
  // BEGIN alone takes no snapshot; the first step does, and it holds the log in place.
  ASSERT_TRUE(reading.has_value() && reading->step().value());
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(2)").has_value());

  auto blocked = connection.checkpoint(CheckpointMode::Truncate);
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_TRUE(blocked->busy);
  EXPECT_GT(fs::file_size(wal()), 0u);

  // Drops the unfinished SELECT first, so that COMMIT can end the read.
  reading = Statement();
  ASSERT_TRUE(reader.execute("COMMIT").has_value());
  auto done = connection.checkpoint(CheckpointMode::Truncate);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(done->busy);
  EXPECT_EQ(fs::file_size(wal()), 0u);
}

TEST_F(CheckpointTest, PassiveCopiesEveryFrame) {
  auto connection = wal_writer();
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES(1)").has_value());
  auto done = connection.checkpoint(CheckpointMode::Passive);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(done->busy);
  EXPECT_GT(done->log_frames, 0);
  // Passive mode waits for nobody, so all frames are copied only because no reader is open.
  EXPECT_EQ(done->checkpointed_frames, done->log_frames);
}

}  // namespace
}  // namespace storage
