// The batch-rename commands through the ipc-probe program.
#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;

TEST(RenameProbe, RunUndoAndRecover) {
  ProbeHome h;
  const fs::path dir = h.documents / "rename";
  fs::create_directories(dir);
  for (auto name : {"a.txt", "b.txt", "c.txt"}) write_text(dir / name, name);
  const std::string root = fs::canonical(dir).string();
  const Json entries = Json::array({Json{{"path", root + "/a.txt"}, {"new_name", "x.txt"}},
                                    Json{{"path", root + "/b.txt"}, {"new_name", "y.txt"}},
                                    Json{{"path", root + "/c.txt"}, {"new_name", "z.txt"}}});
  const auto answers = h.run({
      call_line("batch_rename_files", Json{{"preview", true}, {"entries", Json::array()}}),
      call_line("batch_rename_files",
                Json{{"preview", false}, {"entries", Json::array({Json{{"path", root + "/a.txt"}, {"new_name", "con.txt"}}})}}),
      call_line("undo_batch_rename", Json{{"preview", true}}),
      call_line("recover_batch_rename", Json{{"preview", false}}),
      call_line("batch_rename_files", Json{{"preview", true}, {"entries", entries}}),
      call_line("batch_rename_files", Json{{"preview", false}, {"entries", entries}}),
  });
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], error_line("Select 1\u2013500 regular files"));
  EXPECT_EQ(answers[1], error_line("Invalid filename: con.txt"));
  EXPECT_EQ(answers[2], ok_line(0));
  EXPECT_EQ(answers[3], ok_line(0));
  EXPECT_EQ(answers[4], ok_line(3));
  EXPECT_EQ(answers[5], ok_line(3));
  EXPECT_EQ(read_text(dir / "x.txt"), "a.txt");
  EXPECT_EQ(read_text(dir / "z.txt"), "c.txt");
  const auto undo = h.run({
      call_line("undo_batch_rename", Json{{"preview", true}}),
      call_line("undo_batch_rename", Json{{"preview", false}}),
      call_line("undo_batch_rename", Json{{"preview", false}}),
  });
  ASSERT_EQ(undo.size(), 3u);
  EXPECT_EQ(undo[0], ok_line(3));
  EXPECT_EQ(undo[1], ok_line(3));
  EXPECT_EQ(undo[2], ok_line(0));
  EXPECT_EQ(read_text(dir / "a.txt"), "a.txt");
  EXPECT_EQ(read_text(dir / "b.txt"), "b.txt");
  EXPECT_FALSE(fs::exists(dir / "y.txt"));
}

}  // namespace
