// The duplicate-file commands through the ipc-probe program.
#include "app/ipc/file_commands/probe_home.h"

#include <algorithm>

namespace {

using namespace probe_test;

// Runs duplicate scans and clean-ups in one probe process per test, then checks the answers and
// the files left on disk. The scan id ties the calls together: progress is polled under it, and a
// clean-up uses the groups that its scan found. Cancelling an id that was never scanned marks it,
// so a later scan or clean-up under it is refused. A finished scan can be cleaned up once, and
// repeating the same selections fails.
Json scan_args(std::string_view id, std::string_view root, bool all_drives) {
  return Json{{"scanId", id}, {"rootPath", root}, {"recursive", true}, {"allDrives", all_drives}};
}

TEST(DuplicateProbe, ScanProgressAndCancel) {
  ProbeHome h;
  const fs::path tree = h.documents / "dups";
  fs::create_directories(tree / "sub");
  // The copies hold 5 bytes ("first") and 11 bytes ("second copy"), which fixes the order of the
  // groups; c.pdf has no twin and must not appear.
  write_text(tree / "a.txt", "first");
  write_text(tree / "sub" / "a.txt", "first");
  write_text(tree / "b.pdf", "second copy");
  write_text(tree / "sub" / "b.pdf", "second copy");
  write_text(tree / "c.pdf", "unique");
  const std::string root = fs::canonical(tree).string();
  // The first three calls fail on their arguments alone: a bad id, a folder given together with
  // all drives, and neither of the two.
  const auto answers = h.run({
      call_line("scan_duplicate_files", scan_args("abc", "", false)),
      call_line("scan_duplicate_files", scan_args("valid-scan-id-0001", root, true)),
      call_line("scan_duplicate_files", scan_args("valid-scan-id-0002", "", false)),
      call_line("get_duplicate_file_progress", Json{{"scanId", "never-registered-id-01"}}),
      call_line("cancel_duplicate_file_scan", Json{{"scanId", "never-registered-id-02"}}),
      call_line("scan_duplicate_files", scan_args("never-registered-id-02", root, false)),
      call_line("scan_duplicate_files", scan_args("fixture-scan-id-0003", root, false)),
      call_line("get_duplicate_file_progress", Json{{"scanId", "fixture-scan-id-0003"}}),
  });
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0], error_line("Invalid scan session"));
  EXPECT_EQ(answers[1], error_line("All-drive scanning does not accept a folder path"));
  EXPECT_EQ(answers[2], error_line("Choose a scan folder first"));
  EXPECT_EQ(answers[3], error_line("Scan session expired; scan again"));
  EXPECT_EQ(answers[4], ok_line(nullptr));
  EXPECT_EQ(answers[5], error_line("Scan session already used or cancelled"));
  const Json result = Json::parse(answers[6])["ok"];
  EXPECT_EQ(result["scan_id"], "fixture-scan-id-0003");
  EXPECT_EQ(result["root_path"], root);
  ASSERT_EQ(result["groups"].size(), 2u) << answers[6];
  // Smaller sizes first.
  EXPECT_EQ(result["groups"][0]["id"], "group-0");
  EXPECT_EQ(result["groups"][0]["files"][0]["path"], root + "/a.txt");
  EXPECT_EQ(result["groups"][0]["files"][1]["path"], root + "/sub/a.txt");
  EXPECT_EQ(result["groups"][0]["files"][0]["name"], "a.txt");
  EXPECT_EQ(result["groups"][0]["files"][0]["size_bytes"], 5);
  EXPECT_TRUE(result["groups"][0]["files"][0]["modified_at"].is_number());
  EXPECT_EQ(result["groups"][1]["id"], "group-1");
  EXPECT_EQ(result["groups"][1]["files"][0]["path"], root + "/b.pdf");
  const Json& progress = result["progress"];
  EXPECT_EQ(progress["stage"], "done");
  std::vector<std::string> keys;
  for (auto it = progress.begin(); it != progress.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> order = {
      "stage", "scanned_files", "skipped", "checked_files", "candidate_files", "read_bytes", "truncated",
      "limit_reason", "filtered_files", "visited_entries", "elapsed_ms", "stage_ms", "cleanup_stage",
      "cleanup_total", "cleanup_verified", "cleanup_completed", "cleanup_succeeded", "cleanup_failed",
      "cleanup_bytes", "cleanup_current", "cleanup_elapsed_ms"};
  // Each key is looked for in the raw text from where the last one was found, so a key written too
  // early is missed and stops the test.
  const std::string text = answers[6].substr(answers[6].find("\"progress\":"));
  std::size_t at = 0;
  for (const auto& key : order) {
    const auto found = text.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  // The list above has 21 names, so an added key fails here even when the order holds.
  EXPECT_EQ(progress.size(), 21u);
  EXPECT_NE(text.find(R"("stage_ms":{"comparing":)"), std::string::npos) << text;
  const Json polled = Json::parse(answers[7])["ok"];
  // The poll must equal the progress in the scan's own answer, elapsed times included, so the
  // figures stand still once the scan is done.
  EXPECT_EQ(polled, progress);
}

TEST(DuplicateProbe, RecycleKeepsOneOfEachGroup) {
  ProbeHome h;
  const fs::path tree = h.documents / "recycle";
  fs::create_directories(tree);
  // Group numbers follow size: the 2-byte files become group-0 and the 5-byte files group-1. The
  // selections below rely on this, as they are written before the scan runs.
  for (auto name : {"g0-1.txt", "g0-2.txt", "g0-3.txt"}) write_text(tree / name, "xy");
  for (auto name : {"g1-1.txt", "g1-2.txt"}) write_text(tree / name, "hello");
  const std::string root = fs::canonical(tree).string();
  const auto at = [&](std::string_view name) { return root + "/" + std::string(name); };
  // A selection may be an object or an array with the same three values by position; one of each
  // is sent.
  const Json selections = Json::array({
      Json{{"group_id", "group-0"}, {"keep_path", at("g0-1.txt")}, {"paths", Json::array({at("g0-2.txt"), at("g0-3.txt")})}},
      Json::array({"group-1", at("g1-1.txt"), Json::array({at("g1-2.txt")})}),
  });
  const Json recycle{{"scanId", "recycle-scan-id-0001"}, {"selections", selections}};
  const auto answers = h.run({
      call_line("cancel_duplicate_file_scan", Json{{"scanId", "never-registered-id-03"}}),
      call_line("recycle_duplicate_files", Json{{"scanId", "never-registered-id-03"}, {"selections", selections}}),
      call_line("recycle_duplicate_files", Json{{"scanId", "never-registered-id-04"}, {"selections", selections}}),
      call_line("scan_duplicate_files", scan_args("recycle-scan-id-0001", root, false)),
      call_line("recycle_duplicate_files", recycle),
      call_line("get_duplicate_file_progress", Json{{"scanId", "recycle-scan-id-0001"}}),
      call_line("recycle_duplicate_files", recycle),
  });
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  EXPECT_EQ(answers[1], error_line("cleanup-scan-cancelled"));
  EXPECT_EQ(answers[2], error_line("Scan session expired; scan again"));
  ASSERT_EQ(Json::parse(answers[3])["ok"]["groups"].size(), 2u) << answers[3];
  const Json result = Json::parse(answers[4])["ok"];
  ASSERT_EQ(result["items"].size(), 3u) << answers[4];
  for (const auto& item : result["items"]) EXPECT_EQ(item["ok"], true) << answers[4];
  // Two recycled copies of 2 bytes and one of 5 bytes; the kept files do not count.
  EXPECT_EQ(result["moved_bytes"], 2 + 2 + 5);
  EXPECT_EQ(answers[4].find(R"({"ok":{"moved_bytes":9,"items":[{"path":)"), 0u) << answers[4];
  const Json progress = Json::parse(answers[5])["ok"];
  EXPECT_EQ(progress["cleanup_stage"], "done");
  EXPECT_EQ(progress["cleanup_succeeded"], 3);
  EXPECT_EQ(answers[6], error_line("Unknown duplicate group"));
  EXPECT_EQ(read_text(tree / "g0-1.txt"), "xy");
  EXPECT_EQ(read_text(tree / "g1-1.txt"), "hello");

  // The trash is read back with the separate trash-list program. It gets the probe's environment,
  // so it looks in the temporary home and not in the trash of the user running the test.
  os::SpawnOptions options;
  options.program = "trash-list";
  options.stdout_mode = os::Stdio::Pipe;
  options.env_set = h.environment();
  options.env_set.push_back({"LC_ALL", "C.UTF-8"});
  auto listed = os::run_with_deadline(std::move(options), std::chrono::seconds(60), {});
  ASSERT_TRUE(listed);
  std::vector<std::string> trashed;
  std::istringstream lines(listed->stdout_bytes);
  // A line holds date, time and path. The date fills characters 0 to 9, so a search from 11 skips
  // the space at 10 and finds the one after the time at 19; the path starts at 20 and may itself
  // hold spaces.
  for (std::string line; std::getline(lines, line);) trashed.push_back(line.substr(line.find(' ', 11) + 1));
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{at("g0-2.txt"), at("g0-3.txt"), at("g1-2.txt")}));
}

}  // namespace
