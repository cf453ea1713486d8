/*
 * Checks how a store is opened on disk and what happens to its files when that fails. The history
 * key is kept twice, as a protected blob in a key file and as the same bytes in the key_backup
 * table, and an init lock admits one opener at a time. Most tests create a store, close it, change
 * a file, a row or a permission, and open it again. They then compare both the error and the
 * files, since a failed open must leave the existing data as it was. The last tests cover setting
 * a whole folder aside and filling in order tables that an older database lacks.
 */
#include "clipboard_history/history_store.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <thread>

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/history_key.h"
#include "clipboard_history/settings_storage.h"
#include "os/fd.h"
#include "os/protect.h"
#include "store_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Profile;
namespace fs = std::filesystem;

std::string read(const fs::path& path) { return test_support::read_text(path); }

// An Env over the profile's real one whose first look at the key file waits
// until the test lets it go: an opener held inside the init lock.
class GateEnv final : public os::Env {
 public:
  // Keeps only a reference, so the real Env must outlive the gate and the threads that use it.
  explicit GateEnv(os::Env& real) : real_(real) {}

  // Returns once an opener has reached the key file. held_ is never reset, so calling this after
  // that moment doesn't block.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  // Opens the gate for good: released_ stays true, so later looks at the key file pass without
  // waiting.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  using os::Env::file_info;
  // Holds back only lookups of the key file's name; other paths go straight to the real Env.
  os::OsResult<os::FileInfo> file_info(const fs::path& path, os::Follow follow) override {
    if (path.filename() == kKeyFileName) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      // Waiting gives up mutex_ until woken, which lets wait_until_held and release take it
      // meanwhile. The predicate also covers a release that came first.
      changed_.wait(lock, [&] { return released_; });
    }
    return real_.file_info(path, follow);
  }

  // From here on the overrides only forward, so a gated opener works on the same files, clock and
  // variables as an ungated one.
  std::optional<std::string> variable(std::string_view name) const override { return real_.variable(name); }
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override {
    return real_.variable_overrides();
  }
  os::OsResult<fs::path> executable_path() const override { return real_.executable_path(); }
  std::uint64_t unix_time_nanos() const override { return real_.unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return real_.monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { real_.sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    real_.schedule_after(delay, std::move(task));
  }
  os::OsResult<std::string> read_file(const fs::path& path, std::size_t max_bytes, os::Follow follow) override {
    return real_.read_file(path, max_bytes, follow);
  }
  os::OsResult<std::size_t> read_file_into(const fs::path& path, std::span<char> buffer) override {
    return real_.read_file_into(path, buffer);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(const fs::path& path, std::uint32_t mode) override {
    return real_.create_file(path, mode);
  }
  os::OsStatus rename(const fs::path& from, const fs::path& to) override { return real_.rename(from, to); }
  os::OsStatus rename_no_replace(const fs::path& from, const fs::path& to) override {
    return real_.rename_no_replace(from, to);
  }
  os::OsStatus remove(const fs::path& path) override { return real_.remove(path); }
  os::OsStatus create_directories(const fs::path& path) override { return real_.create_directories(path); }
  os::OsResult<std::vector<std::string>> list_directory(const fs::path& path) override {
    return real_.list_directory(path);
  }
  os::OsStatus sync_directory(const fs::path& path) override { return real_.sync_directory(path); }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const std::filesystem::path& path, os::FolderOpen how) override {
    return real_.open_folder(path, how);
  }

 private:
  os::Env& real_;
  // Guards held_ and released_, which the test thread and the opener's thread both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Leaves a closed store behind, as the local handle ends with the function. It returns void
// because the ASSERT macros need that; a failure here ends this helper, not the calling test. With
// settings, the database also holds a row written by the store itself.
void make_store(Profile& profile, bool with_settings = false) {
  auto store = profile.open();
  ASSERT_TRUE(store) << store.error();
  if (with_settings) {
    ASSERT_TRUE(save_clipboard_settings(*store, Settings{}));
  }
}

// Returns the protected bytes, not the key itself, so the result can be compared directly with the
// key file.
std::string backup_blob(Profile& profile) {
  auto db = profile.db();
  return clipboard_test::text_of(clipboard_test::query_blob(db, "SELECT protected FROM key_backup WHERE id=1"));
}

// The number in such a name isn't known in advance, so files are found by pattern. regex_match
// must cover the whole name, which rules out names with something added.
std::vector<std::string> unreadable_files(Profile& profile) {
  std::vector<std::string> found;
  const std::regex pattern("history-key-unreadable-[0-9]+\\.dpapi");
  for (const auto& name : profile.names())
    if (std::regex_match(name, pattern)) found.push_back(name);
  return found;
}

TEST(HistoryStoreOpen, FirstRunMakesAKeyKeptTwice) {
  Profile profile;
  auto store = profile.open();
  ASSERT_TRUE(store) << store.error();
  // The exact list also shows that no temporary key file is left over from the first run.
  EXPECT_EQ(profile.names(), (std::vector<std::string>{"history-init.lock", "history-key.dpapi", "history.sqlite"}));
  // The folder is open to its owner only (0700), and the key file can be read and written by the
  // owner alone (0600).
  EXPECT_EQ(fs::status(profile.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(profile.file(kKeyFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string blob = read(profile.file(kKeyFileName));
  // Both copies hold the same protected bytes, so either one can replace the other.
  EXPECT_EQ(backup_blob(profile), blob);
  const auto key = profile.history_key();
  EXPECT_EQ(clipboard_test::Bytes(store->key().begin(), store->key().end()), key);
  EXPECT_EQ(clipboard_test::sqlite_cli(profile.file(kDatabaseFileName), "PRAGMA user_version;"), "3\n");
  EXPECT_EQ(clipboard_test::sqlite_cli(profile.file(kDatabaseFileName),
                                       "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                                       "WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name);"),
            "config contents event_notes events history_order key_backup phrase_order phrases\n");
  // The key comes back from the file; nothing is rewritten.
  store->close();
  // Closing also empties the key held in memory, so it can't be used through a closed store.
  EXPECT_TRUE(store->key().empty());
  auto again = profile.open();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read(profile.file(kKeyFileName)), blob);
  EXPECT_EQ(clipboard_test::Bytes(again->key().begin(), again->key().end()), key);
}

// Each row damages a good store in one way and names the expected result. A usable backup repairs
// the key file; without one, the open fails and nothing is replaced.
TEST(HistoryStoreOpen, KeyTable) {
  struct Case {
    const char* name;
    bool settings_row;
    // A plain function pointer is enough, because the lambdas capture nothing and get the profile
    // as an argument.
    void (*damage)(Profile&);
    const char* error;  // empty: the open succeeds
  };
  const Case cases[] = {
      {"20 bytes of garbage, backup intact", true,
       [](Profile& p) { test_support::write_text(p.file(kKeyFileName), "garbage-garbage-1234"); }, ""},
      {"no key file, backup intact", true, [](Profile& p) { fs::remove(p.file(kKeyFileName)); }, ""},
      {"16385-byte file, no backup row", false,
       [](Profile& p) {
         // One byte above the largest size that is read, so the file is refused as invalid for its
         // length.
         test_support::write_text(p.file(kKeyFileName), std::string(16385, 'k'));
         clipboard_test::sqlite_cli(p.file(kDatabaseFileName), "DELETE FROM key_backup;");
       },
       "clipboard:key-invalid"},
      {"16384-byte file, no backup row: read and tried", false,
       [](Profile& p) {
         // Exactly at the limit: the file is read, but its content can't be unprotected, so the
         // error is unavailable instead of invalid.
         test_support::write_text(p.file(kKeyFileName), std::string(16384, 'k'));
         clipboard_test::sqlite_cli(p.file(kDatabaseFileName), "DELETE FROM key_backup;");
       },
       "clipboard:key-unavailable"},
      {"both copies gone, settings row kept", true,
       [](Profile& p) {
         fs::remove(p.file(kKeyFileName));
         clipboard_test::sqlite_cli(p.file(kDatabaseFileName), "DELETE FROM key_backup;");
       },
       "clipboard:key-missing"},
      {"empty backup blob, no file", false,
       [](Profile& p) {
         // The row exists but holds no bytes, which is reported as an invalid key, not as a
         // missing one.
         fs::remove(p.file(kKeyFileName));
         clipboard_test::sqlite_cli(p.file(kDatabaseFileName), "UPDATE key_backup SET protected=x'';");
       },
       "clipboard:key-invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    make_store(profile, c.settings_row);
    // Read before the damage, as the repaired file must match these bytes later.
    const std::string good_blob = read(profile.file(kKeyFileName));
    c.damage(profile);
    // Taken after the damage, since some cases remove the file. It decides below whether there
    // must be a file set aside.
    const bool had_file = fs::exists(profile.file(kKeyFileName));
    const std::string damaged_file = had_file ? read(profile.file(kKeyFileName)) : "";
    auto store = profile.open();
    if (*c.error) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), c.error);
      // No new key over data it could not open.
      EXPECT_EQ(fs::exists(profile.file(kKeyFileName)), had_file);
      if (had_file) {
        EXPECT_EQ(read(profile.file(kKeyFileName)), damaged_file);
      }
      EXPECT_TRUE(unreadable_files(profile).empty());
      continue;
    }
    ASSERT_TRUE(store) << store.error();
    // The file is restored from the backup with the same protected bytes; the key isn't protected
    // anew.
    EXPECT_EQ(read(profile.file(kKeyFileName)), good_blob);
    EXPECT_FALSE(fs::exists(profile.file(kPendingKeyFileName)));
    const auto aside = unreadable_files(profile);
    if (had_file) {
      // The damaged file is kept under a new name with its bytes unchanged. Where the file was
      // merely gone, there is nothing to keep.
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read(profile.file(aside[0])), damaged_file);
    } else {
      EXPECT_TRUE(aside.empty());
    }
  }
}

// The table shows that this database has been used with a key before, even though its row is gone.
// Treating it as a first run would create a key that can't open older data.
TEST(HistoryStoreOpen, NoNewKeyBesideAnEmptyBackupTable) {
  Profile profile;
  // SQLite creates the database file but not its folder, so the folder has to come first.
  fs::create_directories(profile.folder());
  clipboard_test::sqlite_cli(profile.file(kDatabaseFileName),
                             "CREATE TABLE key_backup(id INTEGER PRIMARY KEY CHECK(id=1), protected BLOB NOT NULL);");
  auto store = profile.open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "clipboard:key-missing");
  EXPECT_FALSE(fs::exists(profile.file(kKeyFileName)));
}

TEST(HistoryStoreOpen, AKeyThatOpensNothingHereIsAMismatch) {
  Profile profile;
  make_store(profile, true);
  // Another store of the same user: its key unprotects but is not this one's.
  const fs::path other = profile.folder().parent_path() / "other-history";
  // Opening a store in a new folder gives it a key of its own, protected for the same user. The
  // handle is a temporary and is gone after this line.
  ASSERT_TRUE(open_clipboard_store(profile.env(), *clipboard_test::user_key_protection(), other));
  fs::copy_file(other / kKeyFileName, profile.file(kKeyFileName), fs::copy_options::overwrite_existing);
  // Without the backup row the wrong key file is the only candidate, so the open has to report the
  // mismatch.
  clipboard_test::sqlite_cli(profile.file(kDatabaseFileName), "DELETE FROM key_backup;");
  auto store = profile.open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "clipboard:key-mismatch");
  // A backup that still opens the data wins over the wrong file.
  const std::string wrong_file = read(profile.file(kKeyFileName));
  // Same wrong file, but with the backup row still in place: the open succeeds and the wrong file
  // is set aside with its content intact.
  Profile intact;
  make_store(intact, true);
  fs::copy_file(other / kKeyFileName, intact.file(kKeyFileName), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(intact.open());
  ASSERT_EQ(unreadable_files(intact).size(), 1u);
  EXPECT_EQ(read(intact.file(unreadable_files(intact)[0])), wrong_file);
}

TEST(HistoryStoreOpen, OneOpenerAtATime) {
  Profile profile;
  make_store(profile);
  {
    // A lock of another descriptor, as another process or thread holds it.
    os::UniqueFd held(::open(profile.file(kInitLockFileName).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    auto busy = profile.open();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "clipboard:storage-busy");
  }
  ASSERT_TRUE(profile.open());

  GateEnv gate(profile.env());
  // Starts empty because the result is only made inside the thread; it is read after the join,
  // when the thread can't touch it any more.
  std::optional<base::Result<HistoryStore>> first;
  std::thread holder([&] { first.emplace(open_clipboard_store(gate, *clipboard_test::user_key_protection(), profile.folder())); });
  // Makes sure that the first opener already has the lock. Otherwise the second thread could get
  // there first and succeed.
  gate.wait_until_held();
  std::optional<base::Result<HistoryStore>> second;
  std::thread other([&] { second.emplace(open_clipboard_store(profile.env(), *clipboard_test::user_key_protection(), profile.folder())); });
  // Joined before the gate opens, so the second opener must give up by itself. If it waited for
  // the lock without a limit, the test would hang here.
  other.join();
  gate.release();
  holder.join();
  ASSERT_TRUE(*first) << first->error();
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), "clipboard:storage-busy");
  // The lock went with the open.
  EXPECT_TRUE(profile.open());
}

TEST(HistoryStoreOpen, AnotherUsersStoreIsSetAside) {
  Profile owner("clipboard-owner");
  make_store(owner, true);
  Profile stranger("clipboard-stranger");
  // Only the parent is created; the copy makes the history folder itself.
  fs::create_directories(stranger.folder().parent_path());
  fs::copy(owner.folder(), stranger.folder(), fs::copy_options::recursive);
  // The copied key file and backup row are both protected for the owner, so neither gives the
  // stranger a key.
  auto foreign = stranger.open();
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "clipboard:key-unavailable");

  auto preserved = preserve_unreadable_history(stranger.env(), *clipboard_test::user_key_protection(), stranger.folder());
  ASSERT_TRUE(preserved) << preserved.error();
  // The folder is moved to a numbered name beside the old one, which frees the original path for a
  // new store.
  EXPECT_EQ(preserved->parent_path(), stranger.folder().parent_path());
  EXPECT_TRUE(std::regex_match(preserved->filename().string(), std::regex("clipboard-history-preserved-[0-9]+")));
  EXPECT_FALSE(fs::exists(stranger.folder()));
  EXPECT_EQ(read(*preserved / kKeyFileName), read(owner.file(kKeyFileName)));

  auto fresh = stranger.open();
  ASSERT_TRUE(fresh) << fresh.error();
  auto db = stranger.db();
  // The owner had saved settings, so an empty config table shows that this is a new database and
  // not the old one.
  EXPECT_EQ(clipboard_test::query(db, "SELECT COUNT(*) FROM config"), 0);

  // A store that opens is never set aside.
  fresh->close();
  // The names are taken before the refused call, to show that it neither moves nor adds a file.
  const auto names = stranger.names();
  auto refused = preserve_unreadable_history(stranger.env(), *clipboard_test::user_key_protection(), stranger.folder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "clipboard:restart-unavailable");
  EXPECT_EQ(stranger.names(), names);
}

// The protection layer's master key under the history key, as a backup
// restore leaves it (open to other users) and as nobody should (writable by
// them).
TEST(HistoryStoreOpen, AMasterKeyOthersMayReadIsTightenedAndOneTheyMayWriteSetsNothingAside) {
  Profile profile;
  make_store(profile, true);
  // The master key lies outside the history folder, so its permissions can be changed without
  // touching the store's files.
  const fs::path master = *os::protection_key_path(profile.env());
  const auto mode_of = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(master.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    return info.st_mode & 07777;
  };

  // Readable by others: the open succeeds and tightens the mode to 0600 on the way.
  fs::permissions(master, fs::perms(0644), fs::perm_options::replace);
  {
    auto reopened = profile.open();
    ASSERT_TRUE(reopened) << reopened.error();
  }
  EXPECT_EQ(mode_of(), 0600u);

  // Writable by the group: the open is refused, with an error of its own instead of the one for a
  // key that can't be unprotected.
  fs::permissions(master, fs::perms(0620), fs::perm_options::replace);
  const auto names = profile.names();
  auto refused = profile.open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "clipboard:master-key-refused");
  // Every restart leaves the intact history where it is.
  for (int i = 0; i < 2; ++i) {
    auto restarted = preserve_unreadable_history(profile.env(), *clipboard_test::user_key_protection(), profile.folder());
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), "clipboard:master-key-refused");
  }
  EXPECT_EQ(profile.names(), names);
  // Counts what lies beside the history folder, itself included. A folder set aside would raise
  // the count to 2.
  std::size_t siblings = 0;
  for (const auto& entry : fs::directory_iterator(profile.folder().parent_path())) {
    (void)entry;
    ++siblings;
  }
  EXPECT_EQ(siblings, 1u);

  // With the mode put right the same store opens again, so the refusals did no lasting harm.
  fs::permissions(master, fs::perms(0600), fs::perm_options::replace);
  auto back = profile.open();
  ASSERT_TRUE(back) << back.error();
}

TEST(HistoryStoreOpen, OtherFailuresAreNoReasonToSetAside) {
  Profile profile;
  make_store(profile);
  // The lock is held until the test ends, so the open attempted inside the call finds the store
  // busy.
  os::UniqueFd held(::open(profile.file(kInitLockFileName).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  auto refused = preserve_unreadable_history(profile.env(), *clipboard_test::user_key_protection(), profile.folder());
  ASSERT_FALSE(refused);
  // A busy store may be perfectly readable later, so the call refuses and leaves the folder in
  // place.
  EXPECT_EQ(refused.error(), "clipboard:restart-unavailable");
  EXPECT_TRUE(fs::exists(profile.file(kDatabaseFileName)));
}

// Builds a database without order tables by dropping them from a current one, then expects the
// next open to create and fill them.
TEST(HistoryStoreOpen, AnOlderDatabaseGetsItsOrderRows) {
  Profile profile;
  {
    auto store = profile.open();
    ASSERT_TRUE(store) << store.error();
    for (const char* text : {"one", "two", "three"})
      ASSERT_TRUE(insert_clipboard_record(*store, Text{text, false}, Provenance{}, 1, 0, Settings{}));
    // Leaves a gap between ids 1 and 3, so ranks that were simply counted up would differ from
    // ranks taken from the ids.
    ASSERT_TRUE(store->connection().execute("DELETE FROM events WHERE id=2"));
    // The associated data is made from the id, so it must name the same 5 as the row inserted
    // below.
    auto body = seal_phrase(store->key(), Phrase{5, "t", "x", "", 1, 1}, phrase_associated_data(5));
    ASSERT_TRUE(body);
    auto insert = store->connection().prepare("INSERT INTO phrases VALUES(5,'f',?1)");
    // The chain stops at the first failure, so a statement that wasn't prepared is never bound or
    // run.
    ASSERT_TRUE(insert && insert->bind_blob(1, *body) && insert->run());
  }
  // Runs after the block has closed the store, so the tables are dropped with no handle open on
  // them.
  clipboard_test::sqlite_cli(profile.file(kDatabaseFileName), "DROP TABLE history_order; DROP TABLE phrase_order;");
  auto store = profile.open();
  ASSERT_TRUE(store) << store.error();
  // Each row gets its own id as rank, giving 1:1 and 3:3 for the entries and 5:5 for the phrase.
  // The deleted entry 2 gets none.
  EXPECT_EQ(clipboard_test::sqlite_cli(profile.file(kDatabaseFileName),
                                       "SELECT group_concat(id || ':' || rank, ' ') FROM history_order;"
                                       "SELECT group_concat(id || ':' || rank, ' ') FROM phrase_order;"),
            "1:1 3:3\n5:5\n");
}

}  // namespace
