// The search service state over a host of the test's own: row lookups of
// the result slots, the query gate, the suspend and resume hooks and set-up.
#include "native_runtime/file_search/service_state.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

// Keeps each emitted event as one line, "label event payload", so a test can match on its
// beginning. The mutex covers both the append and the copy made by events(). The home is held by
// reference and must outlive the host.
class RecordingHost final : public FileSearchHost {
 public:
  explicit RecordingHost(test_support::TempHome& home) : home_(home) {}
  os::Env& env() override { return home_.env(); }
  base::Runtime& runtime() override { return base::Runtime::global(); }
  base::Result<fs::path> app_data_dir() override { return home_.data_home() / "com.plovarix.desktop"; }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload_json));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  test_support::TempHome& home_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Gives each test a state with a host already attached, on a temporary home of its own. Members
// are declared in order of need: the host refers to the home, and the constructor body hands the
// finished host to the state.
class ServiceState : public ::testing::Test {
 protected:
  ServiceState() { state_.attach_host(host_); }
  ~ServiceState() override {
    // Runs before any member is destroyed, so an opened index is finished while its home folder
    // still exists. Tests that never opened the storage have no handle and skip this.
    if (auto handle = current_index_storage(state_)) finish_index_operation(*handle);
  }
  // Puts a cached entry in the index and hands its row out under `key`.
  void hand_out(std::size_t slot, const std::string& key, std::int64_t id, const std::string& path,
                std::string remembered = {}) {
    auto& index = *with_index_storage(state_).value()->state();
    {
      // The inner block releases the cache lock before the slots lock is taken, so the two are
      // never held together here.
      std::unique_lock lock(index.cache_mutex);
      cache_upsert(index.cache, make_index_entry(path, 1, 1, id, true).value());
    }
    std::lock_guard lock(state_.slots_mutex);
    state_.slots[slot].key = key;
    // Without a remembered path the slot remembers the same path as the index. Passing a different
    // one imitates a file whose indexed path has changed since its row was shown.
    state_.slots[slot].rows[static_cast<std::uint64_t>(id)] =
        std::make_shared<const std::string>(remembered.empty() ? path : remembered);
  }
  // Replaces roots, enabled and expanded together under the lock; the suspended flag and the menu
  // token keep their values between calls.
  void configure(std::vector<std::string> roots, bool enabled, bool expanded = false) {
    std::lock_guard lock(state_.inner_mutex);
    state_.inner.settings.roots = std::move(roots);
    state_.inner.settings.enabled = enabled;
    state_.inner.expanded = expanded;
  }

  test_support::TempHome home_{"search-state"};
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>(home_);
  FileSearchState state_;
};

// A row resolves when slot, key and id match what was handed out, the index still holds the entry
// under the remembered path, and that path lies under a configured root. Each group of
// expectations breaks one of these conditions. Search is disabled throughout, which does not
// hinder the lookup.
TEST_F(ServiceState, SlotRows) {
  const std::string root = (home_.documents() / "r").string();
  const std::string key(32, 'a');
  configure({"/elsewhere", root}, false);
  hand_out(0, key, 12, root + "/a.txt");
  hand_out(0, key, 13, root + "/b.txt", root + "//b.txt/");
  hand_out(0, key, 14, root + "/c.txt", root + "/old-c.txt");
  hand_out(1, std::string(32, 'b'), 15, "/outside/d.txt");

  // The id arrives as text and a leading plus sign is accepted, so "+12" finds row 12. The result
  // carries the full list of configured roots, not just the one that holds the file.
  auto row = resolve_slot_row(state_, 0, "+12", key);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row->path, root + "/a.txt");
  EXPECT_EQ(row->roots, (std::vector<std::string>{"/elsewhere", root}));
  // Separators make no difference to the remembered path.
  EXPECT_TRUE(resolve_slot_row(state_, 0, "13", key));

  const auto stale = base::fail("file-search:stale-query");
  // The long number is 2^64, one more than an unsigned 64-bit id can hold. Malformed ids give the
  // same error as ids that were never handed out.
  for (const char* id : {"-12", "", "12a", "18446744073709551616", "+"}) {
    EXPECT_EQ(resolve_slot_row(state_, 0, id, key).error(), stale.error()) << id;
  }
  EXPECT_EQ(resolve_slot_row(state_, 0, "12", std::string(32, 'b')).error(), stale.error());
  EXPECT_EQ(resolve_slot_row(state_, 0, "15", key).error(), stale.error());  // shown in the other slot
  EXPECT_EQ(resolve_slot_row(state_, 0, "14", key).error(), stale.error());  // its path changed
  // Slot, key and path all match here, but /outside is under neither configured root, so the
  // answer is forbidden rather than stale.
  EXPECT_EQ(resolve_slot_row(state_, 1, "15", std::string(32, 'b')).error(), "file-search:forbidden");
  {
    std::lock_guard lock(state_.slots_mutex);
    // Row 99 goes into the slot without an index entry, which separates "unavailable" from the
    // stale cases. The block drops the lock before the lookup runs.
    state_.slots[0].rows[99] = std::make_shared<const std::string>(root + "/gone.txt");
  }
  EXPECT_EQ(resolve_slot_row(state_, 0, "99", key).error(), "file-search:unavailable");

  // Emptying the slot supersedes its searches and forgets its rows.
  auto& lane = with_index_storage(state_).value()->state()->lanes[0];
  // Taken before the reset, because the check below is for a step of exactly one.
  const auto epoch = lane.epoch.load();
  ASSERT_TRUE(reset_result_slot(state_, 0));
  EXPECT_EQ(lane.epoch.load(), epoch + 1);
  EXPECT_EQ(resolve_slot_row(state_, 0, "12", key).error(), stale.error());
}

// The main window and the search windows take turns. While search is disabled main may query and
// the bar may not; once enabled, main is answered with "cancelled". The results window also needs
// the expanded state, and suspending shuts the bar out even though search stays enabled.
TEST_F(ServiceState, QueryGate) {
  EXPECT_TRUE(check_query_window(state_, "main"));
  EXPECT_FALSE(check_query_window(state_, "file-search-bar"));
  configure({}, true);
  EXPECT_EQ(check_query_window(state_, "main").error(), "file-search:cancelled");
  EXPECT_FALSE(check_query_window(state_, "file-search-results"));
  configure({}, true, true);
  EXPECT_TRUE(check_query_window(state_, "file-search-results"));
  EXPECT_TRUE(search_bar_eligible(state_));
  state_.inner.suspended = true;
  EXPECT_FALSE(check_query_window(state_, "file-search-bar"));
  EXPECT_FALSE(search_bar_eligible(state_));
}

// Each suspend returns a token one higher than the last, and a resume brings the windows back just
// for the newest token. Overlapping suspends therefore cannot show the windows too early.
TEST_F(ServiceState, SuspendAndResume) {
  std::atomic<int> layouts{0};
  std::optional<std::uint64_t> expected;
  std::mutex mutex;
  // Stands in for the real window layout and records the generation it is given. The wait further
  // down allows for a call that arrives after resume has returned, hence the atomic counter and
  // the mutex around the recorded value.
  state_.ports.apply_search_layout = [&](FileSearchState&, std::optional<std::uint64_t> generation, bool expanded,
                                         bool focus) -> base::Status {
    std::lock_guard lock(mutex);
    expected = generation;
    EXPECT_TRUE(expanded);
    EXPECT_FALSE(focus);
    ++layouts;
    return {};
  };
  configure({}, true, true);
  state_.inner.menu_token = 7;
  const auto first = suspend_search_windows(state_);
  const auto second = suspend_search_windows(state_);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(state_.inner.suspended);
  EXPECT_FALSE(state_.inner.menu_token);
  const auto events = host_->events();
  // Two suspends produce eight events; the first goes to the main window and the fourth to the
  // menu.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_TRUE(events[0].starts_with("main file-search-state {")) << events[0];
  EXPECT_TRUE(events[3].starts_with("file-search-menu file-search-state {")) << events[3];
  // The payload already shows the cleared menu token and the suspended flag, so the state has to
  // change before it is announced.
  EXPECT_NE(events[0].find(R"("menuToken":null)"), std::string::npos);
  EXPECT_NE(events[0].find(R"("suspended":true)"), std::string::npos);

  // An older token changes the flag but shows nothing.
  resume_search_windows(state_, first);
  EXPECT_FALSE(state_.inner.suspended);
  resume_search_windows(state_, second);
  ASSERT_TRUE(test_support::eventually([&] { return layouts.load() > 0; }));
  // One layout for two resumes: the older token caused none, and the recorded generation is the
  // newer token.
  EXPECT_EQ(layouts.load(), 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(expected, second);
}

// The settings file has to exist before set-up, since init_file_search reads it. Afterwards
// shutdown must raise the cancel flags that running work already holds.
TEST_F(ServiceState, InitLoadsTheSettingsAndShutdownStops) {
  fs::create_directories(home_.data_home() / "com.plovarix.desktop");
  test_support::write_text(home_.data_home() / "com.plovarix.desktop" / "file-search-settings.json",
                           R"({"enabled":true,"roots":["/srv/files"]})");
  std::atomic<int> layouts{0}, starts{0};
  state_.ports.start_initial_index = [&](FileSearchState&) { ++starts; };
  state_.ports.apply_search_layout = [&](FileSearchState&, std::optional<std::uint64_t> generation, bool expanded,
                                         bool) -> base::Status {
    EXPECT_FALSE(generation);
    EXPECT_FALSE(expanded);
    ++layouts;
    return {};
  };
  init_file_search(state_);
  // The initial index is started before init_file_search returns and is checked at once, whereas
  // the layout is waited for.
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(state_.inner.settings.roots, std::vector<std::string>{"/srv/files"});
  ASSERT_TRUE(test_support::eventually([&] { return layouts.load() > 0; }));
  EXPECT_EQ(layouts.load(), 1);

  CancelToken token = renew_cancel_token(state_);
  // Copies the shared pointer, not the flag. After shutdown this old token reads cancelled while
  // the slot holds a fresh, unset one, so both can be told apart.
  CancelToken thumbnails = state_.thumbnail_tokens[1];
  const auto generation = state_.generation.load();
  shutdown_file_search(state_);
  EXPECT_TRUE(state_.stopping.load());
  EXPECT_TRUE(token->load());
  EXPECT_TRUE(thumbnails->load());
  EXPECT_FALSE(state_.thumbnail_tokens[1]->load());
  EXPECT_EQ(state_.generation.load(), generation + 1);
  // The loaded settings have search enabled, so it is the shutdown that makes the bar ineligible.
  EXPECT_FALSE(search_bar_eligible(state_));
}

// Having no host and having a host without a data folder give the same storage error; the host's
// own message is not passed on. Resetting a slot needs the storage as well, but suspending does
// not.
TEST_F(ServiceState, StorageNeedsTheDataFolder) {
  class NoFolderHost final : public FileSearchHost {
   public:
    explicit NoFolderHost(os::Env& env) : env_(env) {}
    os::Env& env() override { return env_; }
    base::Runtime& runtime() override { return base::Runtime::global(); }
    base::Result<fs::path> app_data_dir() override { return base::fail("no roaming folder"); }
    void emit_to(std::string_view, std::string_view, std::string_view) override {}

   private:
    os::Env& env_;
  };
  FileSearchState bare;
  EXPECT_EQ(with_index_storage(bare).error(), "file-search:storage");
  bare.attach_host(std::make_shared<NoFolderHost>(home_.env()));
  EXPECT_EQ(with_index_storage(bare).error(), "file-search:storage");
  EXPECT_EQ(reset_result_slot(bare, 1).error(), "file-search:storage");
  // The hook still suspends the windows.
  suspend_search_windows(bare);
  EXPECT_TRUE(bare.inner.suspended);

  auto made = with_index_storage(state_);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->db_path(), home_.data_home() / "com.plovarix.desktop" / "file-search" / "index.sqlite");
  // A second request returns the handle that is already open rather than another one for the same
  // database.
  EXPECT_EQ(with_index_storage(state_).value(), *made);
}

}  // namespace
}  // namespace native_runtime::file_search
