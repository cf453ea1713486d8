// The settings page's index actions through the probe: automatic indexing
// over a made-up machine whose volumes are folders of a temporary home, the
// watcher's cycle, the configured roots, the clear, the start-up choice and
// the acceleration switch against a real service host (as root).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/bodies/file_search.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/install.h"
#include "native_runtime/file_search/index_control/automatic_index.h"
#include "native_runtime/file_search/index_control/index_control.h"
#include "native_runtime/file_search/index_control/index_jobs.h"
#include "native_runtime/file_search/index_control/volume_table.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/indexer.h"
#include "native_runtime/file_search/service_state.h"
#include "payload/json.h"
#include "probe.h"
#include "probe_support.h"
#include "support/file_text.h"
#include "support/overlay_env.h"
#include "support/rerun.h"
#include "support/service_host.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace fsearch = native_runtime::file_search;
using index_control_test::VolumeTable;
using payload::Json;
using test_support::read_text;

// Missing parent folders are made first, so a test can name a nested file such as docs/beta.txt in
// one call.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test_support::write_text(path, text);
}

using file_search_probe::error_of;
using file_search_probe::eventually;

// A probe over a temporary home whose mount table and device files are made
// up: two volumes (a fixed one and a removable one) mounted on folders of the
// home, the home itself on a mount that is no volume.
class IndexProbe {
 public:
  // The order matters: the volumes' files and the made-up table are in place before the probe is
  // built on the environment, and the probe must exist before its search state can be fetched and
  // given a control.
  IndexProbe() {
    real_ = home_.env_with_executable(fs::path(PLOVARIX_WORKER_STUB_EXE));
    // The overlay sits on the real environment of the temporary home and takes the made-up system
    // files that set_table and use_volume put in.
    env_ = std::make_unique<test_support::OverlayEnv>(*real_);
    system_ = home_.root() / "volumes" / "system";
    usb_ = home_.root() / "volumes" / "USB";
    write_text(system_ / "alpha.txt", "a");
    write_text(system_ / "docs" / "beta.txt", "b");
    write_text(usb_ / "gamma.txt", "c");
    set_table(true);
    ipc_probe::ProbeOptions options;
    options.env = env_.get();
    probe_ = std::make_unique<ipc_probe::Probe>(out_, std::move(options));
    state = app::ipc::bodies::file_search_state_of(probe_->app());
    auto control = std::make_shared<fsearch::IndexControl>();
    // The installation folder and the service socket are moved into the home, so a test does not
    // reach an accelerator installed on the machine. Nothing in this class listens on the socket;
    // the acceleration fixture replaces the path with that of a real host.
    control->accelerator.install.accelerator_root = home_.root() / "programs" / "FileSearch";
    control->accelerator.install.service_socket = home_.root() / "no-host.sock";
    // This helper succeeds without doing anything except recording the call, so tests can check
    // that no elevation was asked for.
    control->accelerator.elevation_helper = helper_script("exit 0");
    // The tests run the watcher's cycles themselves.
    control->watch_interval = std::chrono::hours(24);
    use(std::move(control));
  }
  // The destructor body runs before the members are destroyed, so the index is cleared while its
  // home and environment still exist. A null handle means that no index was opened and there is
  // nothing to clear.
  ~IndexProbe() {
    if (auto handle = fsearch::current_index_storage(*state))
      base::ignore_result(fsearch::clear_index(*handle), "cleanup after the test");
  }

  // The probe and the state share one control object. The first reference is copied before the
  // second is moved away, so later edits through control() reach what the state uses.
  void use(std::shared_ptr<fsearch::IndexControl> control) {
    control_ = control;
    fsearch::install_index_control(*state, std::move(control));
  }
  fsearch::IndexControl& control() { return *control_; }

  // The helper records each call before doing `body`.
  fs::path helper_script(std::string_view body) {
    const auto path = home_.root() / "helper";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is made executable. The call is recorded before the body
    // runs, so a body that fails still leaves a trace.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << helper_calls().string() << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path helper_calls() { return home_.root() / "helper-calls"; }

  // With `with_ntfs`, an NTFS volume on a device that does not exist here.
  void set_table(bool with_usb, bool with_ntfs = false) {
    // The table is built afresh on each call and its files replace those of the same path in the
    // overlay. A test can thus plug the drive in and out while the probe is running.
    VolumeTable table;
    table.mount("0:40", home_.root().string(), "ext4", "/dev/home-holder")
        .virtual_file_systems()
        .volume(system_.string(), "ext4", "sda1", "sda", 8, 1, false, "1111-AAAA");
    if (with_usb) table.volume(usb_.string(), "vfat", "sdc1", "sdc", 8, 33, true, "B0B0-C0C0");
    if (with_ntfs) table.volume(win().string(), "ntfs3", "sdz9", "sdz", 8, 201, false, "0123456789ABCDEF");
    for (const auto& [path, content] : table.files()) env_->set_file(path, content);
    if (!with_usb) {
      // Writing the new table replaces files but does not take away those it no longer names. The
      // four entries of the USB partition, device 8:33, are therefore removed by hand, or the
      // unplugged drive would still have its device records.
      env_->remove_file("/sys/class/block/sdc1/dev");
      env_->remove_file("/sys/block/sdc/removable");
      env_->remove_file("/sys/block/sdc/sdc1/partition");
      env_->remove_file("/run/udev/data/b8:33");
    }
  }

  // The machine's only volume is `volume` (a fixed ext4 disk, for the
  // program: the table says so).
  void use_volume(const fs::path& volume) {
    // Files of the volumes set up by the constructor stay in the overlay, but the replaced mount
    // table no longer names them, so only the given volume counts as mounted.
    VolumeTable table;
    table.mount("0:40", home_.root().string(), "ext4", "/dev/home-holder")
        .virtual_file_systems()
        .volume(volume.string(), "ext4", "sdq1", "sdq", 65, 1, false, "5151-AAAA");
    for (const auto& [path, content] : table.files()) env_->set_file(path, content);
  }

  // This invokes the command directly and gives back just its answer. Tests that also need the
  // events sent along the way use lines_of.
  Json ask(const Json& request) {
    auto response = probe_->app().invoke("main", "file_search", Json{{"request", request}});
    return Json::parse(ipc_probe::answer_line(response));
  }
  std::vector<std::string> lines_of(const Json& request) {
    // The stream is shared by all output of the probe, so it is emptied first; otherwise lines
    // from earlier requests would be taken for this one's. The answer is expected as the last
    // line, after the events.
    out_.str("");
    probe_->handle_line(Json{{"window", "main"}, {"command", "file_search"}, {"args", {{"request", request}}}}.dump());
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fsearch::IndexHandle& storage() { return *fsearch::with_index_storage(*state).value(); }
  fsearch::IndexStatus status() { return fsearch::snapshot_index_state(storage()); }
  // Each poll takes a new snapshot. Only "ready" ends the wait with success, so a run that settles
  // on "partial" needs a wait of its own, as in DISABLED_Follow.
  bool wait_ready() {
    return eventually([&] { return status().phase == "ready"; });
  }
  bool cached(const fs::path& path) {
    // The lookup is in the memory cache, not the database file. The shared lock is needed because
    // an index thread may be changing the cache meanwhile.
    auto& index = *storage().state();
    std::shared_lock lock(index.cache_mutex);
    return index.cache.find_path(path.string()).has_value();
  }
  // The file is read again on each call, so the checks see what was really saved and not the
  // settings held in memory.
  Json saved_settings() { return Json::parse(read_text(settings_path())); }
  fs::path settings_path() { return home_.data_home() / "com.plovarix.desktop" / "file-search-settings.json"; }
  fs::path db_folder() { return home_.data_home() / "com.plovarix.desktop" / "file-search"; }
  // The change is made in memory under the mutex and nothing is saved, so the settings file
  // appears only when a request under test writes it.
  void set_settings(const std::function<void(fsearch::FileSearchSettings&)>& change) {
    std::lock_guard lock(state->inner_mutex);
    change(state->inner.settings);
  }

  fs::path system_volume() const { return system_; }
  fs::path usb_volume() const { return usb_; }
  fs::path win() const { return home_.root() / "volumes" / "win"; }
  test_support::TempHome& home() { return home_; }
  test_support::OverlayEnv& env() { return *env_; }
  fsearch::FileSearchState* state = nullptr;

 private:
  // The order of the members is part of the design. The overlay refers to the real environment,
  // and the probe to the overlay and the output stream; since destruction runs backwards, each
  // outlives what refers to it.
  test_support::TempHome home_{"index-control-probe"};
  std::unique_ptr<os::SystemEnv> real_;
  std::unique_ptr<test_support::OverlayEnv> env_;
  fs::path system_;
  fs::path usb_;
  std::ostringstream out_;
  std::unique_ptr<ipc_probe::Probe> probe_;
  std::shared_ptr<fsearch::IndexControl> control_;
};

// The given order is kept, so a caller has to list the paths in the order it expects in the reply.
Json strings(const std::vector<fs::path>& paths) {
  Json array = Json::array();
  for (const auto& path : paths) array.push_back(path.string());
  return array;
}

// Adds a row the index never writes, to tell a kept database from a new one.
void mark_database(const fs::path& db) {
  // Opening would create a missing file, but the insert would then fail for want of the metadata
  // table. The marker can therefore only go into a database that the index has already set up.
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &connection), SQLITE_OK);
  // Another connection may still hold the database for a moment; the statement then retries for up
  // to five seconds before it fails.
  sqlite3_busy_timeout(connection, 5000);
  EXPECT_EQ(sqlite3_exec(connection, "INSERT INTO metadata(key, value) VALUES('probe-marker', '1')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(connection);
  sqlite3_close(connection);
}

bool database_marked(const fs::path& db) {
  sqlite3* connection = nullptr;
  // Opening read-only keeps the check from creating a database: a missing file gives false and
  // stays missing.
  if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(connection, 5000);
  bool marked = false;
  // The callback runs once per row found, so the flag stays false when the marker is absent. Its
  // return value of 0 tells SQLite to go on; another value would abort the query.
  sqlite3_exec(
      connection, "SELECT 1 FROM metadata WHERE key='probe-marker'",
      [](void* found, int, char**, char**) {
        *static_cast<bool*>(found) = true;
        return 0;
      },
      &marked, nullptr);
  sqlite3_close(connection);
  return marked;
}

TEST(IndexControlProbe, OrdinaryAutomaticSetupIndexesTheVolumesAndKeepsTheUserRoots) {
  IndexProbe p;
  const fs::path own = p.home().documents();
  // Acceleration is turned on and a root is chosen beforehand, so the test can see the ordinary
  // setup turn the first off and move the second to legacyRoots.
  p.set_settings([&](fsearch::FileSearchSettings& s) {
    s.roots = {own.string()};
    s.acceleration = true;
  });
  const Json reply = p.ask({{"action", "automatic-setup"}, {"ordinary", true}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // The roots come back sorted by their bytes, not by the order of mounting: "USB" precedes
  // "system" because capital letters sort before small ones.
  const Json listed = strings({p.usb_volume(), p.system_volume()});
  EXPECT_EQ(reply["ok"]["index"]["roots"], listed);
  EXPECT_EQ(reply["ok"]["automatic"], true);
  EXPECT_EQ(reply["ok"]["setupBusy"], false);
  // The helper creates this file on its first call, so its absence proves that the ordinary setup
  // asked for no elevation.
  EXPECT_FALSE(fs::exists(p.helper_calls()));
  Json saved = p.saved_settings();
  EXPECT_EQ(saved["acceleration"], false);
  EXPECT_EQ(saved["roots"], listed);
  EXPECT_EQ(saved["legacyRoots"], strings({own}));
  ASSERT_TRUE(p.wait_ready()) << fsearch::serialize_index_status(p.status()).dump();
  EXPECT_TRUE(p.cached(p.system_volume() / "docs" / "beta.txt"));
  EXPECT_TRUE(p.cached(p.usb_volume() / "gamma.txt"));

  // A second apply keeps the user's own roots where the first put them.
  ASSERT_TRUE(p.ask({{"action", "automatic-resume"}}).contains("ok"));
  saved = p.saved_settings();
  // By now the current roots are the volumes themselves. Saving them as the user's own again would
  // lose the documents folder, so the entry must be the same as after the first apply.
  EXPECT_EQ(saved["legacyRoots"], strings({own}));
  EXPECT_EQ(saved["roots"], listed);
}

TEST(IndexControlProbe, ResumeNeedsAutomaticIndexingOn) {
  IndexProbe p;
  EXPECT_EQ(p.ask({{"action", "automatic-resume"}}), error_of("file-search:setup-required"));
  EXPECT_EQ(p.ask({{"action", "automatic-rebuild"}}), error_of("file-search:setup-required"));
  // The refusal comes before anything is saved: no settings file exists after both requests.
  EXPECT_FALSE(fs::exists(p.settings_path()));
}

TEST(IndexControlProbe, RebuildRemovesTheDatabaseAndResumeKeepsIt) {
  IndexProbe p;
  ASSERT_TRUE(p.ask({{"action", "automatic-setup"}, {"ordinary", true}}).contains("ok"));
  ASSERT_TRUE(p.wait_ready());
  const fs::path db = p.db_folder() / "index.sqlite";
  // Stopped, so the marker goes into a database no thread holds.
  ASSERT_TRUE(p.ask({{"action", "index-stop"}}).contains("ok"));
  // The reply to the stop does not promise that the index thread has come to rest, so the phase is
  // polled before the database is touched from outside.
  ASSERT_TRUE(eventually([&] { return p.status().phase == "stopped"; }));
  mark_database(db);

  ASSERT_TRUE(p.ask({{"action", "automatic-resume"}}).contains("ok"));
  ASSERT_TRUE(p.wait_ready());
  // The marker is a row that indexing does not write, so finding it again means the same database
  // was used, while its loss after the rebuild means a new one was made.
  EXPECT_TRUE(database_marked(db));
  ASSERT_TRUE(p.ask({{"action", "automatic-rebuild"}}).contains("ok"));
  ASSERT_TRUE(p.wait_ready());
  EXPECT_FALSE(database_marked(db));
  // An empty new database would also lack the marker, so the test also checks that the volumes
  // were indexed again.
  EXPECT_TRUE(p.cached(p.usb_volume() / "gamma.txt"));
}

TEST(IndexControlProbe, WatcherAppliesOnlyAChangedListing) {
  IndexProbe p;
  ASSERT_TRUE(p.ask({{"action", "automatic-setup"}, {"ordinary", true}}).contains("ok"));
  ASSERT_TRUE(p.wait_ready());
  // The text of the settings file and the generation are kept for comparison: an unchanged listing
  // must neither save again nor start another index run.
  const std::string settings = read_text(p.settings_path());
  const auto generation = p.status().generation;

  // The interval of 24 hours keeps the watcher's own thread out of the way, so each cycle in this
  // test is one that the test calls.
  EXPECT_EQ(fsearch::automatic_watch_cycle(*p.state), fsearch::WatchCycle::Unchanged);
  EXPECT_EQ(read_text(p.settings_path()), settings);
  EXPECT_EQ(p.status().generation, generation);

  // The drive is unplugged: remembered with its third mark cleared, still a root.
  p.set_table(false);
  EXPECT_EQ(fsearch::automatic_watch_cycle(*p.state), fsearch::WatchCycle::Applied);
  {
    std::lock_guard lock(p.state->automatic_snapshot_mutex);
    const auto& snapshot = p.state->automatic_snapshot;
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].path, p.usb_volume().string());
    // The drive stays in the snapshot, so there are still two entries, but its third mark is 0
    // while that of the mounted system volume is 1.
    EXPECT_EQ(snapshot[0].marks, (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(snapshot[1].marks, (std::array<std::uint8_t, 3>{0, 0, 1}));
  }
  EXPECT_EQ(p.saved_settings()["roots"], strings({p.usb_volume(), p.system_volume()}));
  // The cleared mark is now part of the remembered listing, so the same missing drive does not
  // count as a change a second time.
  EXPECT_EQ(fsearch::automatic_watch_cycle(*p.state), fsearch::WatchCycle::Unchanged);

  // While the index is stopped the watcher leaves everything alone.
  ASSERT_TRUE(p.ask({{"action", "index-stop"}}).contains("ok"));
  // The drive is plugged in again so that there is a difference to apply. Skipped instead of
  // Applied then shows that the stop takes precedence over a changed listing.
  p.set_table(true);
  EXPECT_EQ(fsearch::automatic_watch_cycle(*p.state), fsearch::WatchCycle::Skipped);
}

TEST(IndexControlProbe, ConfigureSavesCanonicalRootsAndClearForgetsThem) {
  IndexProbe p;
  // Roots must be an array of strings: a bare string fails as a whole, and an array fails because
  // of its number. Both give the scope error and not a general one.
  EXPECT_EQ(p.ask({{"action", "index-configure"}, {"roots", "/tmp"}}), error_of("file-search:scope"));
  EXPECT_EQ(p.ask({{"action", "index-configure"}, {"roots", Json::array({1})}}), error_of("file-search:scope"));

  // An empty list is valid input, unlike the two before. It is saved as such and leaves the index
  // without a configuration.
  Json reply = p.ask({{"action", "index-configure"}, {"roots", Json::array()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(p.saved_settings()["roots"], Json::array());
  EXPECT_EQ(reply["ok"]["index"]["phase"], "unconfigured");

  const fs::path b = p.home().root() / "folders" / "b";
  const fs::path a = p.home().root() / "folders" / "a";
  write_text(a / "one.txt", "1");
  write_text(b / "two.txt", "2");
  // A trailing "." still names the folder itself.
  reply = p.ask({{"action", "index-configure"}, {"roots", Json::array({(b / ".").string(), a.string()})}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // The request named b before a and wrote b with a trailing dot; the reply and the saved file
  // hold the plain folders in sorted order.
  EXPECT_EQ(reply["ok"]["index"]["roots"], strings({a, b}));
  EXPECT_EQ(reply["ok"]["roots"], strings({a, b}));
  EXPECT_EQ(p.saved_settings()["roots"], strings({a, b}));
  EXPECT_EQ(p.saved_settings()["automatic"], false);
  ASSERT_TRUE(p.wait_ready());
  EXPECT_TRUE(p.cached(b / "two.txt"));

  // Clearing also turns automatic indexing off.
  p.set_settings([](fsearch::FileSearchSettings& s) { s.automatic = true; });
  // The database must exist at this point, or its absence after the clear would prove nothing.
  ASSERT_TRUE(fs::exists(p.db_folder() / "index.sqlite"));
  reply = p.ask({{"action", "index-clear"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["roots"], Json::array());
  EXPECT_EQ(reply["ok"]["automatic"], false);
  EXPECT_EQ(reply["ok"]["index"]["phase"], "unconfigured");
  // SQLite keeps its write-ahead log and the shared index of that log in files beside the
  // database. All three have to go, since the log can hold content that is not yet in the main
  // file.
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"})
    EXPECT_FALSE(fs::exists(p.db_folder() / name)) << name;
  EXPECT_EQ(p.saved_settings()["automatic"], false);
  EXPECT_EQ(p.saved_settings()["roots"], Json::array());
}

TEST(IndexControlProbe, AccelerationStatusListsTheNtfsVolume) {
  IndexProbe p;
  // An NTFS device the program may not read (as for every ordinary user):
  // the mount and udev's record of it are what the status goes by.
  fs::create_directories(p.win());
  p.set_table(true, true);
  // Acceleration is on in the settings while no service is installed, so the reply must report the
  // two separately: enabled true, installed false.
  p.set_settings([](fsearch::FileSearchSettings& s) { s.acceleration = true; });
  // The whole reply is compared, so an extra field would fail too. The ext4 and vfat volumes are
  // also mounted in the table, yet just the NTFS one may be listed.
  EXPECT_EQ(p.ask({{"action", "acceleration-status"}}),
            (Json{{"ok",
                   {{"enabled", true},
                    {"installed", false},
                    {"supported", true},
                    {"volumes", Json::array({p.win().string()})}}}}));
  // The switch takes a real boolean: neither the number 1 nor a missing value is turned into one.
  EXPECT_EQ(p.ask({{"action", "acceleration-configure"}, {"enabled", 1}}), error_of("file-search:invalid-request"));
  EXPECT_EQ(p.ask({{"action", "acceleration-configure"}}), error_of("file-search:invalid-request"));
}

// An ordinary user's automatic indexing of a volume whose root holds a folder
// only root may read: the volume stays watched and a new file in a readable
// folder is found without waiting for a rescan.
TEST(IndexControlProbe, AsAnotherUserAnAutomaticVolumeWithAnUnreadableFolderFollowsChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the folder and to start the check as another user";
  // The other user has to be able to enter this folder to reach the volume inside it.
  test_support::TempDir dir("automatic-other-user", test_support::TempDir::Entry::EveryUser);
  const fs::path volume = dir.path() / "volume";
  write_text(volume / "locked" / "secret.txt", "s");
  write_text(volume / "open" / "old.txt", "o");
  // The permissions are replaced, not added, so the umask of the process has no influence. 0755
  // lets the other user list the volume, 0700 shuts the locked folder, and 0777 lets that user
  // create the new file in the open one.
  fs::permissions(volume, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(volume / "locked", fs::perms(0700), fs::perm_options::replace);
  fs::permissions(volume / "open", fs::perms(0777), fs::perm_options::replace);
  // The second half has to run under the other user from its start, so it is a test of its own,
  // and the volume's path reaches it through the environment.
  const auto ran = test_support::run_test_as_nobody("IndexControlProbeAsAnotherUser.DISABLED_Follow",
                                                    {{"AUTOMATIC_VOLUME", volume.string()}});
  EXPECT_TRUE(ran.passed) << ran.output;
}

// The DISABLED_ prefix keeps GoogleTest from running this in an ordinary pass, where the variable
// with the volume's path would not be set.
TEST(IndexControlProbeAsAnotherUser, DISABLED_Follow) {
  const char* volume_text = std::getenv("AUTOMATIC_VOLUME");
  ASSERT_NE(volume_text, nullptr);
  const fs::path volume = volume_text;
  IndexProbe p;
  // The probe has its own temporary home; only the volume is the one prepared by the other test.
  // The table is swapped before the setup request so that the listing finds this volume alone.
  p.use_volume(volume);
  const Json reply = p.ask({{"action", "automatic-setup"}, {"ordinary", true}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["index"]["roots"], strings({volume}));
  // The locked folder keeps the run from becoming "ready", so the helper wait_ready would not do
  // here. The volume itself can be read, which is why no root is listed as unavailable.
  ASSERT_TRUE(eventually([&] { return p.status().phase == "partial"; })) << p.status().phase;
  EXPECT_TRUE(p.status().unavailable.empty());
  EXPECT_TRUE(p.cached(volume / "open" / "old.txt"));
  const fs::path added = volume / "open" / "new.txt";
  write_text(added, "n");
  // The old file was cached before this one was written, so the new one can only get in by the
  // index following the change.
  EXPECT_TRUE(eventually([&] { return p.cached(added); }, std::chrono::seconds(2)));
}

TEST(IndexControlProbe, StartUpRunsOnlyTheChosenIndexWork) {
  {
    // With neither roots nor automatic indexing in the settings there is no work to choose, so not
    // even the storage may be opened. It is asked for through current_index_storage, because
    // status() goes through with_index_storage.
    IndexProbe p;
    // The choice is made before anything is spawned.
    fsearch::start_initial_index(*p.state, std::make_shared<fsearch::IndexControl>(p.control()));
    EXPECT_EQ(fsearch::current_index_storage(*p.state), nullptr);
  }
  {
    // Automatic indexing on a machine without volumes: the start task's
    // failure shows in the index status, and the configured roots are not
    // indexed by a background run.
    IndexProbe p;
    const fs::path own = p.home().documents();
    write_text(own / "x.txt", "x");
    VolumeTable table;
    table.mount("0:40", p.home().root().string(), "ext4", "/dev/home-holder").virtual_file_systems();
    // Only the mount table is replaced. The device files of the constructor's volumes remain, but
    // without a mount they do not make a volume.
    p.env().set_file("/proc/self/mountinfo", table.files().at("/proc/self/mountinfo"));
    p.set_settings([&](fsearch::FileSearchSettings& s) {
      s.roots = {own.string()};
      s.automatic = true;
    });
    fsearch::start_initial_index(*p.state, std::make_shared<fsearch::IndexControl>(p.control()));
    ASSERT_TRUE(eventually([&] { return p.status().phase == "error"; }));
    EXPECT_EQ(p.status().error, "file-search:scope-unavailable");
    // A documents folder with a file was configured, so empty roots show that the failed automatic
    // start did not fall back to it.
    EXPECT_TRUE(p.status().roots.empty());
  }
  {
    IndexProbe p;
    const fs::path own = p.home().documents();
    write_text(own / "x.txt", "x");
    // The same root as before, but with automatic indexing off, selects the background run over
    // the configured roots.
    p.set_settings([&](fsearch::FileSearchSettings& s) { s.roots = {own.string()}; });
    fsearch::start_initial_index(*p.state, std::make_shared<fsearch::IndexControl>(p.control()));
    // The storage has to be brought about by the start task, so the test waits for it before it
    // first calls status().
    ASSERT_TRUE(eventually([&] { return fsearch::current_index_storage(*p.state) != nullptr; }));
    ASSERT_TRUE(p.wait_ready());
    EXPECT_TRUE(p.cached(own / "x.txt"));
  }
}

// The acceleration switch against a real service host: installing and
// removing need root.
class AccelerationSwitch : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests below can count on root, a
  // listening host and the user's identifier.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing the accelerator needs root";
    // The host needs a folder in the probe's home, so it is started here and not with the members,
    // which is why it is held in an optional.
    host_.emplace(p_.home().root() / "host");
    ASSERT_TRUE(host_->listening());
    // The control is shared with the state, so changing the path in place is enough; the default
    // path has no listener.
    p_.control().accelerator.install.service_socket = host_->folders().socket;
    sid_ = *fsearch::accelerator::process_user_sid();
  }

  // This asks the installation itself, so a test can check a reply's "installed" field against it.
  bool installed() {
    return fsearch::accelerator::accelerator_service_installed(p_.control().accelerator.install);
  }

  // The probe is declared before the host and so destroyed after it: the host stops while its
  // folder still exists.
  IndexProbe p_;
  std::optional<test_support::ServiceHostThread> host_;
  std::string sid_;
};

TEST_F(AccelerationSwitch, OnWhileCurrentInstallsNothing) {
  ASSERT_TRUE(fsearch::accelerator::install_accelerator(p_.env(), p_.control().accelerator.install, sid_));
  const auto folder = *fsearch::accelerator::installation_folder(p_.control().accelerator.install, sid_);
  // The folder's time changes when entries in it are added, removed or replaced, so an equal time
  // afterwards shows that the current installation was left in place.
  const auto installed_at = fs::last_write_time(folder);
  const Json reply = p_.ask({{"action", "acceleration-configure"}, {"enabled", true}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["enabled"], true);
  EXPECT_EQ(reply["ok"]["installed"], true);
  EXPECT_EQ(reply["ok"]["supported"], true);
  // The switch is saved although nothing had to be installed.
  EXPECT_EQ(p_.saved_settings()["acceleration"], true);
  EXPECT_EQ(fs::last_write_time(folder), installed_at);
  EXPECT_FALSE(fs::exists(p_.helper_calls()));
}

TEST_F(AccelerationSwitch, OffDuringIndexingRemovesTheServiceAndIndexesAgain) {
  ASSERT_TRUE(fsearch::accelerator::install_accelerator(p_.env(), p_.control().accelerator.install, sid_));
  ASSERT_TRUE(installed());
  const fs::path folder = p_.home().root() / "folders" / "a";
  write_text(folder / "one.txt", "1");
  p_.set_settings([](fsearch::FileSearchSettings& s) { s.acceleration = true; });
  ASSERT_TRUE(p_.ask({{"action", "index-configure"}, {"roots", Json::array({folder.string()})}}).contains("ok"));
  // The generation is taken without waiting for "ready", so the switch is turned off while the
  // first run may still be going.
  const auto generation = p_.status().generation;

  const Json reply = p_.ask({{"action", "acceleration-configure"}, {"enabled", false}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["enabled"], false);
  EXPECT_EQ(reply["ok"]["installed"], false);
  EXPECT_FALSE(installed());
  EXPECT_EQ(p_.saved_settings()["acceleration"], false);
  // Indexed again, without the accelerator.
  EXPECT_GT(p_.status().generation, generation);
  EXPECT_FALSE(p_.status().accelerated);
  // The restart has to use the same roots as the run it replaces.
  EXPECT_EQ(p_.status().roots, std::vector<std::string>{folder.string()});
  ASSERT_TRUE(p_.wait_ready());
  EXPECT_TRUE(p_.cached(folder / "one.txt"));
}

TEST_F(AccelerationSwitch, FailedRemovalKeepsAccelerationAndRestartsWithIt) {
  ASSERT_TRUE(fsearch::accelerator::install_accelerator(p_.env(), p_.control().accelerator.install, sid_));
  const fs::path folder = p_.home().root() / "folders" / "a";
  write_text(folder / "one.txt", "1");
  // Acceleration is turned on before the folder is configured, so the run that the failed removal
  // interrupts is one with the accelerator.
  ASSERT_TRUE(p_.ask({{"action", "acceleration-configure"}, {"enabled", true}}).contains("ok"));
  ASSERT_TRUE(p_.ask({{"action", "index-configure"}, {"roots", Json::array({folder.string()})}}).contains("ok"));
  const auto generation = p_.status().generation;
  // A linked installation folder is never removed.
  const auto installed = *fsearch::accelerator::installation_folder(p_.control().accelerator.install, sid_);
  // The installation is moved aside and a link takes its name. The files can still be reached
  // through that name, but removal has to notice the link and refuse.
  fs::rename(installed, installed.string() + "-real");
  fs::create_directory_symlink(installed.string() + "-real", installed);

  const Json reply = p_.ask({{"action", "acceleration-configure"}, {"enabled", false}});
  EXPECT_EQ(reply, error_of("file-search:service-security"));
  // The removal failed, so the setting must stay on both in the file and in memory; otherwise the
  // two would disagree with the service that is still there.
  EXPECT_EQ(p_.saved_settings()["acceleration"], true);
  {
    std::lock_guard lock(p_.state->inner_mutex);
    EXPECT_TRUE(p_.state->inner.settings.acceleration);
  }
  // The higher generation shows that indexing was started again despite the error, and the next
  // check that it again uses the accelerator.
  EXPECT_GT(p_.status().generation, generation);
  EXPECT_TRUE(p_.status().accelerated);
}

// When the restarted run fails the pages still hear that the settings changed.
TEST_F(AccelerationSwitch, StateIsSentBeforeTheRestartError) {
  const fs::path folder = p_.home().root() / "folders" / "a";
  write_text(folder / "one.txt", "1");
  // The counter is shared with the start function, which is moved into the storage. The first
  // start sees 0 and gets a thread; each later one sees at least 1 and gets none, which is how the
  // restart is made to fail.
  auto starts = std::make_shared<std::atomic<int>>(0);
  fsearch::IndexHandleOptions options;
  options.thread_main = fsearch::make_indexer_thread_main(p_.env());
  options.start_thread = [starts](std::function<void()> body) -> std::optional<std::thread> {
    if (starts->fetch_add(1) > 0) return std::nullopt;
    return std::thread(std::move(body));
  };
  {
    // The prepared storage is put in place under its mutex before the first request, so the
    // requests work with this one and its limited thread starts.
    std::lock_guard lock(p_.state->storage_mutex);
    p_.state->storage = fsearch::open_index_blocking(p_.env(), p_.db_folder() / "index.sqlite", std::move(options));
  }
  // This request and the next must both succeed with the single start allowed, so that the refused
  // start falls to the switch-off below.
  ASSERT_TRUE(p_.ask({{"action", "acceleration-configure"}, {"enabled", true}}).contains("ok"));
  ASSERT_TRUE(p_.ask({{"action", "index-configure"}, {"roots", Json::array({folder.string()})}}).contains("ok"));

  const auto lines = p_.lines_of({{"action", "acceleration-configure"}, {"enabled", false}});
  // At least one event and the answer are needed; with fewer lines there could be no event before
  // the error.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines.back()), error_of("file-search:worker"));
  bool state_sent = false;
  // The last line is the answer and is left out of the search. Writing the bound as i + 1 avoids
  // subtracting from an unsigned size, and a line without an "event" field counts as an empty
  // name.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    state_sent = state_sent || Json::parse(lines[i]).value("event", "") == "file-search-state";
  EXPECT_TRUE(state_sent);
  // The error concerns the restart alone: the switch itself took effect and was saved, which is
  // why the pages have to be told of it.
  EXPECT_EQ(p_.saved_settings()["acceleration"], false);
}

}  // namespace
