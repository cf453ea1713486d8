/*
 * Checks the high clean-up tier, first its measuring pass and then its run, against a Trash folder
 * built inside a fixture home. Collectors bound to that folder are served by the native script
 * host, and a wrapper in front of it notes the id of each script asked for. The tests compare the
 * serialized summary or report, the order of the ids and what is left on disk. Measuring must
 * leave the files alone, running must empty the Trash, and a failed removal must appear in the
 * report.
 */
#include "native_runtime/system/cleanup/high_tier.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "native_runtime/system/scripts/embedded_scripts.h"
#include "payload/write.h"
#include "native_runtime/system/cleanup/fixture.h"

namespace {

using namespace cleanup_test;
namespace sc = native_runtime::system::scripts;

// The program's collectors, over a Trash of the fixture's own (a user id no
// mount has a trash for, so no real trash is ever reached).
class HighTier : public ::testing::Test {
 protected:
  HighTier() {
    auto registry = std::make_shared<sc::CollectorRegistry>();
    // The lambda ignores the Env it is given and always names the fixture's Trash. It holds
    // `this`, so hosts using the registry must not outlive the test object; here they are locals
    // of the test bodies.
    register_high_tier_collectors(*registry, [this](os::Env&) { return owner(); });
    collectors_ = registry;
  }
  os::TrashOwner owner() const { return os::TrashOwner{4242, trash()}; }
  fs::path trash() const { return f.home() / "Trash"; }
  // A trashed item is a pair: the content below files/ and a record of the same name plus
  // ".trashinfo" below info/. The made-up original path starts with /x/, which the outside listing
  // is searched for later.
  void trashed(const std::string& name, std::uint64_t size) {
    Fixture::file(trash() / "files" / name, size);
    fs::create_directories(trash() / "info");
    test_support::write_text(trash() / "info" / (name + ".trashinfo"),
                             "[Trash Info]\nPath=/x/" + name + "\nDeletionDate=2024-01-01T00:00:00\n");
  }

  // Counts the runner calls.
  class CountingHost final : public sc::ScriptHost {
   public:
    explicit CountingHost(sc::ScriptHost& inner) : inner_(inner) {}
    base::Result<sc::ScriptOutcome> run(const sc::ScriptRequest& request) override {
      // Noted before the call is passed on, so a script that fails is counted as well.
      ids.push_back(request.id);
      return inner_.run(request);
    }
    std::vector<std::string> ids;

   private:
    sc::ScriptHost& inner_;
  };

  Fixture f;
  std::shared_ptr<const sc::CollectorRegistry> collectors_;
};

TEST_F(HighTier, TheScanMeasuresTheTrashAndNothingElse) {
  trashed("a.txt", 100);
  trashed("b.bin", 2000);
  // A file inside a trashed folder counts too, here even without an info record: 100 + 2000 + 30 =
  // 2130 bytes. These are file sizes, not the blocks used on disk.
  Fixture::file(trash() / "files" / "folder" / "c.dat", 30);
  sc::NativeScriptHost native(f.env(), collectors_);
  CountingHost host(native);
  const auto summary = measure_high_tier(host);
  EXPECT_EQ(payload::to_json(summary),
            R"({"tier":"high","bytes":2130,"count":3,"summaries":[{"rule_id":"hibernation","bytes":0,"count":0},)"
            R"({"rule_id":"restore_points","bytes":0,"count":0},{"rule_id":"recycle_bin","bytes":2130,"count":0}]})");
  // One size script for each of the three rules, and no action script.
  EXPECT_EQ(host.ids.size(), 3u);
  EXPECT_TRUE(fs::exists(trash() / "files" / "a.txt"));
}

TEST_F(HighTier, TheRunEmptiesTheTrashInNineCalls) {
  trashed("a.txt", 100);
  trashed("b.bin", 2000);
  trashed("c.dat", 30);
  sc::NativeScriptHost native(f.env(), collectors_);
  CountingHost host(native);
  const auto run = run_high_tier(f.env(), host);
  EXPECT_EQ(payload::to_json(run),
            R"({"tier":"high","total_bytes":2130,"freed_bytes":2130,"failed_count":0,"items":[)"
            R"({"rule_id":"hibernation","path":"hibernation","ok":true,"freed_bytes":0,"error":null},)"
            R"({"rule_id":"restore_points","path":"restore_points","ok":true,"freed_bytes":0,"error":null},)"
            R"({"rule_id":"recycle_bin","path":"recycle_bin","ok":true,"freed_bytes":2130,"error":null}]})");
  // Each rule takes three calls, its size twice and then its action, and a rule is finished before
  // the next begins: 3 x 3 = 9.
  EXPECT_EQ(host.ids, (std::vector<std::string>{
                          "hibernation_size", "hibernation_size", "hibernation_off", "restore_points_size",
                          "restore_points_size", "restore_points_delete", "recycle_bin_size", "recycle_bin_size",
                          "recycle_bin_clear"}));
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_TRUE(fs::is_empty(trash() / "info"));

  // An outside reader of the Trash sees none of its files left (it also
  // lists the trashes of this user's mounts, which the test leaves alone).
  os::SpawnOptions list;
  list.program = "trash-list";
  list.stdout_mode = os::Stdio::Pipe;
  // The tool looks for Trash below XDG_DATA_HOME, so pointing that at the fixture's home makes it
  // read the same folder as trash(). The fixed locale keeps its output independent of the
  // machine's settings.
  list.env_set = {{"XDG_DATA_HOME", f.home().string()}, {"HOME", f.home().string()}, {"LC_ALL", "C.UTF-8"}};
  auto listed = os::run_with_deadline(std::move(list), std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->status);
  EXPECT_EQ(listed->stdout_bytes.find(" /x/"), std::string::npos) << listed->stdout_bytes;
}

// An immutable file can't be deleted even by root, which gives a removal that fails for certain
// while its neighbour can still go.
TEST_F(HighTier, AFailingActionIsAnItem) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  trashed("stuck.txt", 10);
  trashed("free.txt", 20);
  const fs::path stuck = trash() / "files" / "stuck.txt";
  auto chattr = [&](const char* flag) {
    return os::run_with_deadline({.program = "chattr", .args = {flag, stuck.string()}}, std::chrono::seconds(30));
  };
  auto set = chattr("+i");
  // Starting chattr is not enough: on a file system without this flag it runs but exits with an
  // error, and the file would then be deleted normally.
  if (!set || !set->status || !set->status->success()) GTEST_SKIP() << "this file system keeps no immutable flag";
  sc::NativeScriptHost host(f.env(), collectors_);
  const auto run = run_high_tier(f.env(), host);
  // The flag is cleared before the checks, because a failing ASSERT leaves the test at once and
  // the fixture could not delete the file.
  base::ignore_result(chattr("-i"), "the fixture goes");
  EXPECT_EQ(run.failed_count, 1u);
  EXPECT_EQ(run.total_bytes, 30u);
  // free.txt is gone, yet its 20 bytes are not credited: an action that fails reports 0 freed,
  // even when it removed part of the 30 bytes measured.
  EXPECT_EQ(run.freed_bytes, 0u);
  ASSERT_EQ(run.items.size(), 3u);
  // Index 2 is the Trash, the last of the three rules. The two before it succeed, hence a failed
  // count of 1.
  EXPECT_FALSE(run.items[2].ok);
  EXPECT_EQ(run.items[2].error, "Some items in the Trash could not be removed");
  EXPECT_EQ(run.items[2].freed_bytes, 0u);
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(trash() / "files" / "free.txt"));
}

}  // namespace
