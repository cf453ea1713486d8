/*
 * Tests the road that fills the file index through the accelerator instead of walking folders. A
 * fake environment and mount table decide which roots lie on NTFS volumes, a scripted link plays
 * the service, and a real index storage takes the results. The road groups the roots by volume,
 * asks for a journal when a matching checkpoint is stored and for a full scan otherwise, and
 * returns the roots it finished. Whatever it does not return is left to the ordinary scan, and a
 * failure shows in the shared status.
 */
#include "native_runtime/file_search/accelerator/index_road.h"

#include <gtest/gtest.h>

#include <deque>

#include "../../index/index_support.h"
#include "../../index/indexing_support.h"
#include "native_runtime/file_search/accelerator/client_volume.h"
#include "native_runtime/file_search/index/checkpoint.h"
#include "support/fake_env.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;

// The low 32 bits of the UUID that SetUp gives /mnt/c: 0123456789ABCDEF ends in 89ABCDEF.
constexpr std::uint32_t kSerial = 0x89ABCDEF;
// sha256 of ["/mnt/c/Users/a"] and of ["/mnt/c/Users/a","/mnt/c/Work"].
constexpr std::string_view kOneRootDigest = "6360bbc1cfab4c5d0d95b97bc245256da53d68a53b6847059d10bd57e0515718";
constexpr std::string_view kTwoRootsDigest = "e80e029bcf209182a958ec6d0fef5075c6ae2e2dd814c8268569b66e3451d6d7";

// Answers each request with the responses its script gives.
class ScriptedLink final : public AcceleratorLink {
 public:
  using Script = std::function<std::vector<AcceleratorResponse>(const AcceleratorRequest&)>;
  // The list of sent requests is held by reference and belongs to the fixture, so it can still be
  // inspected after the road has dropped its link.
  ScriptedLink(Script script, std::vector<AcceleratorRequest>& sent) : script_(std::move(script)), sent_(sent) {}
  base::Status send(const AcceleratorRequest& request) override {
    sent_.push_back(request);
    // The whole answer is queued during the send, so reads never wait.
    for (auto& response : script_(request)) queue_.push_back(std::move(response));
    return base::ok();
  }
  base::Result<AcceleratorResponse> read() override {
    // A script that ends without a final answer looks like a lost connection instead of hanging
    // the test.
    if (queue_.empty()) return base::fail("file-search:service-disconnected");
    auto next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

 private:
  Script script_;
  std::vector<AcceleratorRequest>& sent_;
  std::deque<AcceleratorResponse> queue_;
};

// A deleted item has no value where a present one has 4, while the 100 is set for both.
Metadata file(const std::string& path, bool deleted = false, bool directory = false) {
  return Metadata{encode_path_text(path), deleted ? std::nullopt : std::optional<std::uint64_t>(4), 100, deleted,
                  directory};
}

std::vector<AcceleratorResponse> files_then_done(const std::vector<std::string>& paths, Checkpoint done) {
  std::vector<AcceleratorResponse> out;
  response::Files batch;
  for (const auto& path : paths) {
    batch.items.push_back(file(path));
    // Sends items in lots of 300 and starts the next lot empty. 2501 paths make eight full lots
    // and one of 101, which the check below adds, as the loop only sends full ones.
    if (batch.items.size() == 300) out.push_back(std::exchange(batch, {}));
  }
  if (!batch.items.empty()) out.push_back(batch);
  // Carries no files; the road has to read past it to reach the end of the answer.
  out.push_back(response::Progress{4096});
  out.push_back(response::Done{done.serial, done.journal_id, done.next_usn});
  return out;
}

// Tells a script which volume is being asked, whichever of the two request kinds carries it.
std::string drive_of(const AcceleratorRequest& request) {
  std::string text;
  if (const auto* scan = std::get_if<request::Scan>(&request)) text = scan->drive;
  if (const auto* journal = std::get_if<request::Journal>(&request)) text = journal->drive;
  return decode_path_text(text).value_or("?");
}

// Holds everything that must outlive a single run: storage, index state, cancel flag and the
// recorded requests. Each call of run builds a new road, so what one pass hands to the next goes
// through the storage and the state. The requests and the connection count add up over runs until
// a test clears them.
class IndexRoad : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = open_index_storage(home.env(), test::index_db(home), ScopePolicy{});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    storage.emplace(std::move(*opened));
    add_mount("/", "ext4", "/dev/sda1", "8:1", "ext4", "1111-2222");
    add_mount("/mnt/c", "ntfs3", "/dev/sdc1", "8:33", "ntfs", "0123456789ABCDEF");
    add_mount("/mnt/d", "ntfs3", "/dev/sdd1", "8:49", "ntfs", "00000000DEADBEEF");
    add_mount("/mnt/e", "vfat", "/dev/sde1", "8:65", "vfat", "ABCD-1234");
    add_mount("/mnt/c/Users/a/usb", "fuseblk", "/dev/sdf1", "8:81", "ntfs", "FFFFFFFF00000001");
    add_mount("/mnt/c/stick", "vfat", "/dev/sdg1", "8:97", "vfat", "1234-ABCD");
    table.mounts.push_back(os::Mount{"/net/share", "nfs4", "server:/export", 0});
    std::lock_guard lock(state.status_mutex);
    // Starts as true so that both outcomes can be seen: a failure must turn it off, and a pass
    // without one must leave it alone.
    state.status.accelerated = true;
  }
  // Lays out the trail from a mount to its volume: /dev/sdc1 leads to /sys/class/block/sdc1/dev,
  // the "8:33" in there to /run/udev/data/b8:33, and that record gives the file system type and
  // UUID.
  void add_mount(std::string point, std::string type, std::string source, std::string numbers, std::string fs_type,
                 std::string uuid) {
    // Taken before the source is moved into the mount table below.
    const std::string name = source.substr(source.find_last_of('/') + 1);
    fake.write("/sys/class/block/" + name + "/dev", numbers + "\n");
    fake.write("/run/udev/data/b" + numbers, "S:disk/by-uuid/" + uuid + "\nE:ID_FS_TYPE=" + fs_type +
                                                 "\nE:ID_FS_UUID=" + uuid + "\n");
    table.mounts.push_back(os::Mount{std::move(point), std::move(type), std::move(source), 0});
  }
  std::vector<std::string> run(std::vector<std::string> roots, ScriptedLink::Script script) {
    AcceleratedRoadSetup setup{fake, [this] { return table; },
                               [&, script](const std::atomic<bool>&) -> base::Result<std::unique_ptr<AcceleratorLink>> {
                                 ++connections;
                                 if (!connect_error.empty()) return base::fail(connect_error);
                                 return std::make_unique<ScriptedLink>(script, sent);
                               }};
    return make_accelerated_road(std::move(setup))(roots, *storage, state, cancel);
  }
  // A checkpoint belongs to one mount point, one scope policy and one set of roots. Changing any
  // of them gives another key, under which no earlier checkpoint is found.
  std::string key_c(std::string_view digest) const {
    return "ntfs:/mnt/c:" + policy_fingerprint(storage->policy()) + ":" + std::string(digest);
  }
  std::optional<std::string> error() {
    std::lock_guard lock(state.status_mutex);
    return state.status.acceleration_error;
  }
  // Reads under the mutex that guards the status, as error() does.
  bool accelerated() {
    std::lock_guard lock(state.status_mutex);
    return state.status.accelerated;
  }

  test_support::TempHome home{"file-search-road"};
  test_support::FakeEnv fake;
  os::MountTable table;
  std::optional<IndexStorage> storage;
  IndexState state;
  std::atomic<bool> cancel{false};
  std::vector<AcceleratorRequest> sent;
  int connections = 0;
  std::string connect_error;
  int rows = 0;
  // One entry for each commit that wrote file rows: how many rows, and the indexed count that was
  // public at that moment.
  std::vector<std::pair<int, std::uint64_t>> commits;
};

TEST_F(IndexRoad, ClientVolumesComeFromTheHoldingNtfsMountAndUdev) {
  struct Case {
    std::string path;
    std::optional<std::string> point;
    std::uint32_t serial = 0;
  };
  // The deepest mount holding the path decides, so a file below usb belongs to the stick and not
  // to /mnt/c. The serial is the low half of the UUID: FFFFFFFF00000001 gives 1.
  for (const auto& c : {Case{"/mnt/c/Users/a", "/mnt/c", kSerial}, Case{"/mnt/c", "/mnt/c", kSerial},
                        Case{"/mnt/d/Data", "/mnt/d", 0xDEADBEEF}, Case{"/mnt/e/x", std::nullopt},
                        Case{"/net/share/x", std::nullopt}, Case{"/home/u", std::nullopt},
                        Case{"/mnt/c/Users/a/usb/f", "/mnt/c/Users/a/usb", 1}}) {
    auto volume = client_volume_of(fake, table, c.path);
    ASSERT_EQ(volume.has_value(), c.point.has_value()) << c.path;
    if (!volume) continue;
    EXPECT_EQ(volume->mount_point, *c.point) << c.path;
    EXPECT_EQ(volume->serial, c.serial) << c.path;
  }
  // A FUSE mount that udev does not record as NTFS.
  fake.write("/run/udev/data/b8:81", "E:ID_FS_TYPE=exfat\nE:ID_FS_UUID=FFFFFFFF00000001\n");
  // The type "fuseblk" does not name the file system behind it, so the udev record has to settle
  // it.
  EXPECT_FALSE(client_volume_of(fake, table, "/mnt/c/Users/a/usb/f"));
}

TEST_F(IndexRoad, GroupsByMountPointInByteOrderAndLeavesOthersToTheOrdinaryScan) {
  // A folder of /mnt/c with a FAT volume mounted on it is that volume's.
  auto done = run({"/mnt/d/Data", "/net/share", "/mnt/e/x", "/mnt/c/stick", "/mnt/c/Users/a"}, [](const AcceleratorRequest&) {
    return std::vector<AcceleratorResponse>{response::Done{1, std::nullopt, std::nullopt}};
  });
  // Five roots lead to two requests: the FAT and NFS roots drop out. /mnt/c is asked first
  // although /mnt/d was passed first.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(drive_of(sent[0]), "/mnt/c");
  EXPECT_EQ(drive_of(sent[1]), "/mnt/d");
  EXPECT_EQ(std::get<request::Scan>(sent[0]).roots, std::vector<std::string>{encode_path_text("/mnt/c/Users/a")});
  // An answer without a journal id still counts as finished; there is just no journal position to
  // continue from.
  EXPECT_EQ(done, (std::vector<std::string>{"/mnt/c/Users/a", "/mnt/d/Data"}));
  EXPECT_TRUE(accelerated());
}

TEST_F(IndexRoad, NoQualifyingRootConnectsNowhereAndKeepsTheStatus) {
  auto done = run({"/mnt/e/x", "/net/share", "/home/u"}, [](const AcceleratorRequest&) {
    return std::vector<AcceleratorResponse>{};
  });
  EXPECT_TRUE(done.empty());
  // The link is opened only once some root qualifies, so a machine without such volumes sees
  // neither a connection nor an error.
  EXPECT_EQ(connections, 0);
  EXPECT_TRUE(accelerated());
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(IndexRoad, FullScanWritesBatchesSweepsAndStoresTheCheckpoint) {
  // One old entry lies under the scanned root and one beside it, to show how far the sweep
  // reaches.
  std::vector<IndexEntry> old{test::scanned_entry("/mnt/c/Users/a/gone.txt"), test::scanned_entry("/mnt/c/other.txt")};
  ASSERT_TRUE(index_transaction(old, *storage, state, 0));
  std::vector<std::string> paths;
  for (int i = 0; i < 2500; ++i) paths.push_back("/mnt/c/Users/a/f" + std::to_string(i));
  paths.push_back("/mnt/c/Other/outside.txt");  // under no root
  const Checkpoint checkpoint{kSerial, 77, 5000};
  // Rows written by each commit, and the count "indexing" last published.
  sqlite3* db = storage->connection().native_handle();
  sqlite3_update_hook(
      db,
      [](void* self, int operation, const char*, const char* table, sqlite3_int64) {
        // SQLite calls this for each changed row. Deletions are left out so that the sweep does
        // not mix with the rows written.
        if (operation != SQLITE_DELETE && std::string_view(table) == "files") ++static_cast<IndexRoad*>(self)->rows;
      },
      this);
  sqlite3_commit_hook(
      db,
      [](void* self) {
        auto* t = static_cast<IndexRoad*>(self);
        // Commits that touch no file rows are passed over. The count is read before this commit's
        // own rows are published, which is why the expected pairs lag by one: 0, then 2 + 1024 =
        // 1026, then 2 + 2048 = 2050.
        if (t->rows > 0) t->commits.emplace_back(t->rows, t->state.status.indexed);
        t->rows = 0;
        // Zero lets the commit go ahead; any other value would make SQLite roll it back.
        return 0;
      },
      this);
  auto done = run({"/mnt/c/Users/a"}, [&](const AcceleratorRequest&) { return files_then_done(paths, checkpoint); });
  // The hooks come off before the later passes, whose commits would otherwise be added to the
  // list.
  sqlite3_commit_hook(db, nullptr, nullptr);
  sqlite3_update_hook(db, nullptr, nullptr);
  EXPECT_EQ(done, std::vector<std::string>{"/mnt/c/Users/a"});
  EXPECT_EQ(error(), std::nullopt);
  // Three writes; "indexing" published after each of the first two (the two
  // earlier entries count too).
  EXPECT_EQ(commits, (std::vector<std::pair<int, std::uint64_t>>{{1024, 0}, {1024, 1026}, {452, 2050}}));
  EXPECT_TRUE(test::cached(state, "/mnt/c/Users/a/f2499"));
  EXPECT_FALSE(test::cached(state, "/mnt/c/Other/outside.txt"));
  // The scan did not report gone.txt, so it is swept. other.txt was not reported either but stays,
  // because it lies outside the scanned root.
  EXPECT_FALSE(test::cached(state, "/mnt/c/Users/a/gone.txt"));
  EXPECT_TRUE(test::cached(state, "/mnt/c/other.txt"));
  EXPECT_EQ(read_checkpoint(*storage, key_c(kOneRootDigest)).value(), checkpoint);

  // The next pass asks for the journal from there.
  sent.clear();
  const Checkpoint later{kSerial, 77, 6000};
  done = run({"/mnt/c/Users/a"}, [&](const AcceleratorRequest& request) {
    if (std::holds_alternative<request::Journal>(request)) return files_then_done({"/mnt/c/Users/a/new.txt"}, later);
    // Anything but a journal request gets an error, so falling back to a full scan would fail the
    // checks below.
    return std::vector<AcceleratorResponse>{response::Error{"file-search:protocol"}};
  });
  ASSERT_EQ(sent.size(), 1u);
  const auto& journal = std::get<request::Journal>(sent[0]);
  EXPECT_EQ(journal.id, 77u);
  EXPECT_EQ(journal.usn, 5000);
  EXPECT_EQ(done, std::vector<std::string>{"/mnt/c/Users/a"});
  EXPECT_TRUE(test::cached(state, "/mnt/c/Users/a/new.txt"));
  // A finished journal pass moves the checkpoint on, so the next one starts at 6000 and does not
  // repeat the same changes.
  EXPECT_EQ(read_checkpoint(*storage, key_c(kOneRootDigest)).value(), later);

  // A second root on the volume is another key: a full scan again.
  sent.clear();
  done = run({"/mnt/c/Users/a", "/mnt/c/Work"}, [&](const AcceleratorRequest&) { return files_then_done({}, later); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<request::Scan>(sent[0]));
  EXPECT_EQ(read_checkpoint(*storage, key_c(kTwoRootsDigest)).value(), later);
}

TEST_F(IndexRoad, JournalAnswers) {
  const Checkpoint stored{kSerial, 9, 100};
  // Stored in advance so that the first pass already asks for the journal.
  ASSERT_TRUE(write_checkpoint(*storage, key_c(kOneRootDigest), stored));
  std::vector<IndexEntry> old{test::scanned_entry("/mnt/c/Users/a/dir/x.txt"),
                              test::scanned_entry("/mnt/c/Users/a/dir/sub/y.txt"),
                              test::scanned_entry("/mnt/c/Users/a/dirt.txt")};
  ASSERT_TRUE(index_transaction(old, *storage, state, 0));
  auto done = run({"/mnt/c/Users/a"}, [&](const AcceleratorRequest&) {
    return std::vector<AcceleratorResponse>{
        response::Files{{file("/mnt/c/Users/a/dir", true, true), file("/mnt/c/Users/a/made.txt")}},
        response::Done{kSerial, 9, 200}};
  });
  EXPECT_EQ(done.size(), 1u);
  EXPECT_FALSE(test::cached(state, "/mnt/c/Users/a/dir/x.txt"));
  EXPECT_FALSE(test::cached(state, "/mnt/c/Users/a/dir/sub/y.txt"));
  EXPECT_TRUE(test::cached(state, "/mnt/c/Users/a/dirt.txt"));
  EXPECT_TRUE(test::cached(state, "/mnt/c/Users/a/made.txt"));

  // Rescan: a full scan on the same connection.
  sent.clear();
  done = run({"/mnt/c/Users/a"}, [&](const AcceleratorRequest& request) {
    if (std::holds_alternative<request::Journal>(request))
      return std::vector<AcceleratorResponse>{response::Rescan{RescanReason::JournalExpired}};
    return files_then_done({"/mnt/c/Users/a/only.txt"}, Checkpoint{kSerial, 10, 1});
  });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<request::Scan>(sent[1]));
  // One connection for each of the two runs, so the refused journal and the scan after it shared
  // theirs.
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(done.size(), 1u);
  // The full scan sweeps here as well: it reported only.txt and nothing else.
  EXPECT_FALSE(test::cached(state, "/mnt/c/Users/a/made.txt"));
  EXPECT_EQ(read_checkpoint(*storage, key_c(kOneRootDigest)).value(), (Checkpoint{kSerial, 10, 1}));

  // Another volume serial (the volume was formatted): a full scan.
  ASSERT_TRUE(write_checkpoint(*storage, key_c(kOneRootDigest), Checkpoint{1, 10, 1}));
  sent.clear();
  run({"/mnt/c/Users/a"}, [&](const AcceleratorRequest&) { return files_then_done({}, stored); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<request::Scan>(sent[0]));
}

TEST_F(IndexRoad, FailedAnswersBecomeTheAccelerationError) {
  struct Case {
    std::string name;
    std::vector<AcceleratorResponse> answer;
    std::string error;
  };
  // The prefix has 12 characters, so 68 more make 80, a length that is already refused. The
  // service's own code is kept only when it has the prefix and is short enough; otherwise the
  // protocol error replaces it.
  const std::string long_code = "file-search:" + std::string(68, 'x');
  ASSERT_EQ(long_code.size(), 80u);
  const Case cases[] = {
      {"service code", {response::Error{"file-search:volume-access"}}, "file-search:volume-access"},
      {"no prefix", {response::Error{"volume-access"}}, "file-search:protocol"},
      {"80 bytes", {response::Error{long_code}}, "file-search:protocol"},
      {"deleted in a scan", {response::Files{{file("/mnt/c/Users/a/x", true)}}}, "file-search:protocol"},
      {"directory in a scan", {response::Files{{file("/mnt/c/Users/a/x", false, true)}}}, "file-search:protocol"},
      {"rescan in a scan", {response::Rescan{RescanReason::JournalRead}}, "file-search:protocol"},
      {"outside the volume", {response::Files{{file("/mnt/d/x")}}}, "file-search:protocol"},
      {"513 items", {response::Files{std::vector<Metadata>(513, file("/mnt/c/Users/a/x"))}}, "file-search:protocol"},
  };
  for (const auto& c : cases) {
    {
      // Each case leaves the status failed, so it is reset here, or a later case could pass on the
      // error of an earlier one.
      std::lock_guard lock(state.status_mutex);
      state.status.accelerated = true;
      state.status.acceleration_error.reset();
    }
    auto done = run({"/mnt/c/Users/a", "/mnt/d/Data"}, [&](const AcceleratorRequest& request) {
      if (drive_of(request) == "/mnt/c") return c.answer;
      return std::vector<AcceleratorResponse>{response::Done{1, std::nullopt, std::nullopt}};
    });
    // The failing volume goes the ordinary way; the next one is still done.
    EXPECT_EQ(done, std::vector<std::string>{"/mnt/d/Data"}) << c.name;
    // The success of /mnt/d afterwards does not clear the error left by /mnt/c.
    EXPECT_EQ(error(), c.error) << c.name;
    EXPECT_FALSE(accelerated()) << c.name;
  }
}

TEST_F(IndexRoad, ACancelStopsTheLoopWithoutAnError) {
  auto done = run({"/mnt/c/Users/a", "/mnt/d/Data"}, [&](const AcceleratorRequest&) {
    // Set while the first request is being sent. A complete answer is already queued, yet the root
    // is not reported as done, no checkpoint is written and /mnt/d is never asked.
    cancel = true;
    return files_then_done({"/mnt/c/Users/a/x"}, Checkpoint{kSerial, 1, 1});
  });
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_TRUE(accelerated());
  EXPECT_FALSE(read_checkpoint(*storage, key_c(kOneRootDigest)).value());
}

TEST_F(IndexRoad, ARefusedConnectionLeavesEveryRootToTheOrdinaryScan) {
  // A real folder standing on a (pretended) NTFS mount.
  const fs::path root = home.outside() / "ntfs";
  test::make_files(root, 3);
  // Uses the device that SetUp registered as NTFS, so the road takes this folder for an
  // accelerated volume and tries to connect.
  table.mounts.push_back(os::Mount{home.outside().string(), "ntfs3", "/dev/sdc1", 0});
  connect_error = "file-search:service-disconnected";
  // Has the signature run_full_pass calls, so the road runs inside a whole pass together with the
  // ordinary scan, unlike in run.
  auto road = [this](std::span<const std::string> roots, IndexStorage& s, IndexState& st, const std::atomic<bool>& c) {
    AcceleratedRoadSetup setup{fake, [this] { return table; },
                               [this](const std::atomic<bool>&) -> base::Result<std::unique_ptr<AcceleratorLink>> {
                                 ++connections;
                                 return base::fail(connect_error);
                               }};
    return make_accelerated_road(std::move(setup))(roots, s, st, c);
  };
  // The ordinary scan gets the machine's real mounts; only the road sees the pretended table.
  auto real = os::read_mount_table(home.env()).value();
  ScanContext context{home.env(), real};
  const std::vector<std::string> roots{root.string()};
  // The pass succeeds even though the connection is refused: the error stays in the status, and
  // the files are indexed by walking the folder.
  ASSERT_TRUE(run_full_pass(context, roots, *storage, state, cancel, true, road));
  EXPECT_EQ(connections, 1);
  EXPECT_FALSE(accelerated());
  EXPECT_EQ(error(), "file-search:service-disconnected");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(test::cached(state, (root / ("f" + std::to_string(i) + ".txt")).string()));
}

}  // namespace
}  // namespace native_runtime::file_search::accelerator
