/*
 * Pins the JSON text of the rename records, which must survive a write and a read unchanged, and
 * the exact message for a malformed identity.
 */
#include <gtest/gtest.h>

#include "payload/batch_rename_moves.h"
#include "records_support.h"

namespace {

using namespace payload::batch_rename;

TEST(RenameMoveRecords, Forms) {
  Move move{"/a/b.txt", "/a/.plovarix-rename-1-2-0", "/a/c.txt", {66306, 1234}};
  EXPECT_EQ(payload::to_json(move),
            R"({"source":"/a/b.txt","temporary":"/a/.plovarix-rename-1-2-0","target":"/a/c.txt","identity":[66306,1234]})");
  auto read = payload::from_text<Move>(payload::to_json(move));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->identity, move.identity);
  auto undo = payload::from_text<UndoEntry>(R"({"rename":{"path":"/a/c.txt","new_name":"b.txt"},"bytes":3,"modified_ms":9})");
  ASSERT_TRUE(undo) << undo.error();
  // A missing identity is read as empty but written back as an explicit null, so reading and
  // rewriting such text does not reproduce it.
  EXPECT_EQ(undo->identity, std::nullopt);
  EXPECT_EQ(payload::to_json(*undo), R"({"rename":{"path":"/a/c.txt","new_name":"b.txt"},"bytes":3,"modified_ms":9,"identity":null})");
  // The rename given as an array is accepted, so the error concerns the identity alone. Column 61
  // is the bracket that closes [1].
  EXPECT_EQ(payload::from_text<UndoEntry>(R"({"rename":["/a","b"],"bytes":3,"modified_ms":9,"identity":[1]})").error(),
            "invalid length 1, expected a tuple of size 2 at line 1 column 61");
}

}  // namespace
