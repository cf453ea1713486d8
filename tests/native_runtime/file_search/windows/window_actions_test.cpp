// The search windows' operations, animations, actions and drag settle over a
// window table of the test's own: what ends up placed, outlined and shown,
// and what the state and the settings file say afterwards.
#include "native_runtime/file_search/windows/window_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/file_search/windows/bar_morph.h"
#include "native_runtime/file_search/windows/layout_resolve.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_region.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/settings.h"
#include "native_runtime/file_search/windows/window_tasks.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace native_runtime::file_search {
namespace {

using payload::Json;

// What the window system would know about one window. The tests read these fields to see the end
// result rather than the calls that led to it.
struct FakeWindow {
  Rect frame;
  std::vector<Rect> outline;
  bool mapped = false;
  bool focused = false;
  // Holds the corner radius of the shadow; no value means that no shadow has been attached.
  std::optional<std::uint32_t> shadow;
  std::uint64_t handle = 0;
};

// The windows by label; every call is one the main thread makes.
class WindowTable final : public SearchWindowHost {
 public:
  bool exists(std::string_view label) override { return windows.contains(std::string(label)); }
  base::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/data"); }
  base::Status create(const SearchWindowOptions& options) override {
    // A new window starts unmapped at 0,0 with its requested size. Creating a label again would
    // replace the entry and give it a new handle.
    windows[options.label] = FakeWindow{{0, 0, static_cast<std::uint32_t>(options.width),
                                         static_cast<std::uint32_t>(options.height)},
                                        {}, false, false, std::nullopt, ++next_handle};
    return base::ok();
  }
  std::optional<std::uint64_t> native_handle(std::string_view label) override {
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return std::nullopt;
    return it->second.handle;
  }
  void destroy(std::string_view label) override {
    windows.erase(std::string(label));
    destroyed.push_back(std::string(label));
  }
  base::Status show_and_focus(std::string_view label) override {
    // The lookup throws for an unknown label, so showing a window that was destroyed cannot pass
    // unnoticed.
    auto& w = windows.at(std::string(label));
    w.mapped = w.focused = true;
    return base::ok();
  }
  base::Status show_without_focus(std::string_view label) override {
    // The focus flag stays as it was, which lets a test tell a quiet show from one that takes the
    // focus.
    windows.at(std::string(label)).mapped = true;
    return base::ok();
  }
  base::Status hide_checked(std::string_view label) override {
    // Only the mapping changes. The focus flag survives a hide, so it says that a window was given
    // the focus at some time, not that it has it now.
    windows.at(std::string(label)).mapped = false;
    return base::ok();
  }
  base::Status move_resize(std::string_view label, const Rect& rect) override {
    // Only this call can be refused, not move_to. A refused one leaves the old frame in place.
    if (refuse_moves) return base::fail("refused");
    windows.at(std::string(label)).frame = rect;
    return base::ok();
  }
  base::Status move_to(std::string_view label, std::int32_t x, std::int32_t y) override {
    auto& w = windows.at(std::string(label));
    w.frame.x = x;
    w.frame.y = y;
    // Only plain moves are recorded here, not move_resize, so the list holds the frames of a
    // settle without the placements of a layout.
    moves.push_back(std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
    return base::ok();
  }
  base::Result<Rect> frame(std::string_view label) override { return windows.at(std::string(label)).frame; }
  base::Result<double> scale(std::string_view) override { return 1.0; }
  base::Status set_outline(std::string_view label, const std::vector<Rect>& rects) override {
    windows.at(std::string(label)).outline = rects;
    return base::ok();
  }
  std::optional<Rect> outline_extents(std::string_view label) override {
    // The extents come from the stored outline, not from the frame, so a test that reads the bar
    // back checks the outline that was really set.
    return region_extents(windows.at(std::string(label)).outline);
  }
  base::Status attach_shadow(std::string_view label, std::uint32_t radius, bool create) override {
    auto& w = windows.at(std::string(label));
    // Without the create flag an existing shadow gets the new radius, but a window that has none
    // stays without.
    if (create || w.shadow) w.shadow = radius;
    return base::ok();
  }
  base::Status begin_move_drag(std::string_view label) override {
    drags.push_back(std::string(label));
    return base::ok();
  }
  void show_main() override { ++main_shown; }

  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> destroyed;
  std::vector<std::string> moves;
  std::vector<std::string> drags;
  int main_shown = 0;
  bool refuse_moves = false;
  std::uint64_t next_handle = 100;
};

// Two monitors side by side, meeting at x = 1920. The list has a lock because a test changes a
// work area while a check on a timer thread may be reading it.
class TwoMonitors final : public SearchDisplay {
 public:
  base::Result<std::vector<SearchMonitor>> monitors() override {
    std::lock_guard lock(mutex);
    return list;
  }
  void set_work_area(std::size_t monitor, const Rect& area) {
    std::lock_guard lock(mutex);
    list[monitor].work_area = area;
  }
  std::mutex mutex;
  std::optional<std::pair<double, double>> pointer() override { return pointer_at; }
  std::vector<SearchMonitor> list = {{"left", {0, 0, 1920, 1040}, 1.0}, {"right", {1920, 0, 1280, 1000}, 1.0}};
  std::optional<std::pair<double, double>> pointer_at = std::make_pair(100.0, 100.0);
};

// One "main thread": every operation runs under one lock, in call order.
class WindowsHost final : public FileSearchHost {
 public:
  // Prepares a second environment over the same temporary home that differs only in its clock.
  // Switching to the manual clock therefore keeps the files already written.
  explicit WindowsHost(test_support::TempHome& home) : home_(home) {
    auto options = home_.env_options();
    options.clock = &clock;
    clock_env_ = std::make_unique<os::SystemEnv>(std::move(options));
  }
  // The environment and the runtime switch on the same flag, so the time that is read and the
  // timers that fire belong together.
  os::Env& env() override { return manual_.load() ? static_cast<os::Env&>(*clock_env_) : home_.env(); }
  base::Runtime& runtime() override { return manual_.load() ? clock.runtime() : runtime_; }
  // From here on the time and the timers run on `clock`; before anything is scheduled.
  void use_manual_clock() { manual_ = true; }
  // Ends the timers: a pending frame, hide or check never runs, a running one has ended.
  void stop_timers() {
    // Both runtimes are shut down because a test may have switched to the manual clock halfway,
    // with timers left on each.
    runtime_.shutdown();
    clock.runtime().shutdown();
  }
  base::Result<std::filesystem::path> app_data_dir() override { return home_.data_home() / "app"; }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(events_mutex_);
    // Stored as label, event and payload, separated by spaces. The expectations compare this text
    // as a whole.
    events_.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload_json));
  }
  bool run_on_main_thread(std::function<void()> task) override {
    // The task runs at once on the calling thread, and the call returns after it is done. The lock
    // is what makes the calls of several threads behave like those of a single main thread.
    std::lock_guard lock(main_);
    task();
    return true;
  }
  SearchWindowHost* search_windows() override { return &table; }
  SearchDisplay* search_display() override { return &display; }
  bool primary_button_down() override {
    // The count lets another thread see that a settle is polling the button.
    ++button_reads;
    return button.load();
  }

  std::vector<std::string> events(std::string_view event) {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // The spaces on both sides keep an event name from matching a longer one that contains it.
      if (e.find(std::string(" ") + std::string(event) + " ") != std::string::npos) out.push_back(e);
    }
    return out;
  }
  // Reads the table as the main thread would.
  template <class F>
  auto on_main(F f) {
    std::lock_guard lock(main_);
    // The result is returned by value, so it is copied while the lock is held and stays valid when
    // the table changes later.
    return f(table);
  }

  WindowTable table;
  TwoMonitors display;
  std::atomic<bool> button{false};
  std::atomic<int> button_reads{0};
  test_support::ManualClock clock;

 private:
  test_support::TempHome& home_;
  std::unique_ptr<os::SystemEnv> clock_env_;
  std::atomic<bool> manual_{false};
  base::Runtime runtime_{2};
  // Recursive, because a task that is already on the main thread may ask to run another one there.
  // With a plain mutex that thread would wait for itself.
  std::recursive_mutex main_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

using test_support::eventually;

class WindowActions : public ::testing::Test {
 protected:
  WindowActions() {
    // The host is attached before the ports are installed, so the state has its windows and
    // display from the start.
    state_.attach_host(host_);
    install_window_ports(state_);
  }
  ~WindowActions() override {
    // No scheduled frame, hide or check outlives the service.
    state_.stopping = true;
    ++state_.generation;
    host_->stop_timers();
  }
  base::Result<Json> act(std::string_view label, Json request) {
    return run_file_search_request(state_, label, request);
  }
  base::Result<Json> act(std::string_view label, const char* action) {
    return act(label, Json{{"action", action}});
  }
  // The bar enabled and ready, the three pages ready.
  void watch_expanded_display();
  // Moves the test clock to the display watch's next check and lets it run.
  void next_display_check() {
    host_->clock.advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(host_->clock.settle());
  }
  void enable_all_ready() {
    // The configure request has to come first, since a page that reports ready while the search is
    // disabled is not recorded.
    ASSERT_TRUE(act(kMainLabel, Json{{"action", "configure"}, {"enabled", true}}));
    for (const auto label : {kBarLabel, kResultsLabel, kMenuLabel}) ASSERT_TRUE(act(label, "ready"));
  }
  bool mapped(std::string_view label) {
    // The existence check comes first because the lookup throws for a destroyed window. Such a
    // window simply counts as not mapped.
    return host_->on_main([&](WindowTable& t) { return t.exists(label) && t.windows.at(std::string(label)).mapped; });
  }
  Rect frame(std::string_view label) {
    return host_->on_main([&](WindowTable& t) { return t.windows.at(std::string(label)).frame; });
  }
  FileSearchInner inner() {
    // Copies the whole inner state under its lock, so the expectations work on one consistent
    // snapshot while timers may go on changing the original.
    std::lock_guard lock(state_.inner_mutex);
    return state_.inner;
  }

  // Declared before the host, which keeps a reference to it, and so destroyed after it.
  test_support::TempHome home_{"search-window-actions"};
  std::shared_ptr<WindowsHost> host_ = std::make_shared<WindowsHost>(home_);
  // Shared-owned, as in the application, so background tasks may hold it.
  std::shared_ptr<FileSearchState> owner_ = std::make_shared<FileSearchState>();
  FileSearchState& state_ = *owner_;
};

TEST_F(WindowActions, ConfigureCreatesTheSetAndShowsOnlyTheReadyBar) {
  auto configured = act(kMainLabel, Json{{"action", "configure"}, {"enabled", true}});
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(host_->table.windows.size(), 3u);
  // The windows exist and are already placed and outlined, but the bar stays unmapped until its
  // page reports ready.
  EXPECT_FALSE(mapped(kBarLabel));
  EXPECT_EQ(frame(kBarLabel), (Rect{36, 52, 148, 48}));
  EXPECT_EQ(frame(kResultsLabel), (Rect{36, 128, 500, 406}));
  EXPECT_FALSE(host_->table.windows.at(std::string(kBarLabel)).outline.empty());
  // 24 is the radius of the collapsed bar; expanding changes it to 28.
  EXPECT_EQ(host_->table.windows.at(std::string(kBarLabel)).shadow, 24u);
  EXPECT_TRUE(test_support::read_text(home_.data_home() / "app" / kSettingsFileName).find("\"enabled\":true") !=
              std::string::npos);

  ASSERT_TRUE(act(kBarLabel, "ready"));
  EXPECT_TRUE(mapped(kBarLabel));
  // The bar appears without taking the focus from whatever the user is working in.
  EXPECT_FALSE(host_->table.windows.at(std::string(kBarLabel)).focused);
  EXPECT_FALSE(mapped(kResultsLabel));
  EXPECT_FALSE(mapped(kMenuLabel));
  // Equal generations mean that the layout counts as settled and no morph is still due.
  EXPECT_EQ(state_.settled_generation.load(), state_.generation.load());

  // The outline read back is the placed bar.
  EXPECT_EQ(host_->on_main([](WindowTable& t) { return bar_visible_rect(t, Rect{}); }), (Rect{36, 52, 148, 48}));
}

TEST_F(WindowActions, ExpandShowsTheCardAndMorphsToSettled) {
  enable_all_ready();
  auto expanded = act(kBarLabel, "expand");
  // The card is mapped and the bar has its full frame as soon as the request returns. Only the
  // outline is still growing, frame by frame on the timers.
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_TRUE(mapped(kResultsLabel));
  EXPECT_TRUE(host_->table.windows.at(std::string(kBarLabel)).focused);
  EXPECT_EQ(frame(kBarLabel), (Rect{36, 52, 500, 56}));
  EXPECT_EQ(host_->table.windows.at(std::string(kBarLabel)).shadow, 28u);
  // The event carries the generation, so a page can tell which layout has settled.
  const std::string settled = std::string(kBarLabel) + " file-search-settled " + std::to_string(state_.generation.load());
  // The whole list is compared, so a second settled event, or one left from enabling the bar,
  // would fail the test.
  ASSERT_TRUE(eventually([&] { return host_->events("file-search-settled") == std::vector<std::string>{settled}; }));
  // The final outline is the expanded bar.
  EXPECT_EQ(host_->on_main([](WindowTable& t) { return bar_visible_rect(t, Rect{}); }), (Rect{36, 52, 500, 56}));
}

TEST_F(WindowActions, CollapseHidesTheCardLaterOrAtOnceWithReducedMotion) {
  // The second round goes on with the same fixture, so it also covers enabling a search that is
  // already enabled and turning on reduced motion afterwards.
  for (const bool reduced : {false, true}) {
    enable_all_ready();
    ASSERT_TRUE(act(kMainLabel, Json{{"action", "context"}, {"reducedMotion", reduced}}));
    ASSERT_TRUE(act(kBarLabel, "expand"));
    ASSERT_TRUE(mapped(kResultsLabel));
    ASSERT_TRUE(act(kBarLabel, "collapse"));
    // The state changes at once, while the window follows later. That is why the flag is read
    // directly but the card is waited for.
    EXPECT_FALSE(inner().expanded);
    ASSERT_TRUE(eventually([&] { return !mapped(kResultsLabel); })) << reduced;
    EXPECT_TRUE(mapped(kBarLabel));
    // The bar window keeps its size until the final frame lays it out collapsed.
    ASSERT_TRUE(eventually([&] { return frame(kBarLabel) == Rect{36, 52, 148, 48}; })) << reduced;
  }
}

TEST_F(WindowActions, ACollapseFollowedByAnExpandKeepsTheCard) {
  // Switched before the first request, so the delayed hide and the morph frames all run on the
  // test's time.
  host_->use_manual_clock();
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "expand"));
  ASSERT_TRUE(act(kBarLabel, "collapse"));
  ASSERT_TRUE(act(kBarLabel, "expand"));
  // Past the collapse's delayed hide and the morphs.
  for (int frame = 0; frame < 30; ++frame) {
    host_->clock.advance(std::chrono::milliseconds(16));
    ASSERT_TRUE(host_->clock.settle());
  }
  // The hide planned by the collapse came due in between. It must recognise that a newer expand
  // has taken over, or the card would vanish under the user.
  EXPECT_TRUE(mapped(kResultsLabel));
}

TEST_F(WindowActions, HiddenAndFailedAppliesChangeNothingOrWithdraw) {
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "hide"));
  EXPECT_TRUE(inner().hidden);
  EXPECT_FALSE(mapped(kBarLabel));
  // Hiding only unmaps the windows; disabling is what destroys them.
  EXPECT_EQ(host_->table.windows.size(), 3u);
  const auto generation = state_.generation.load();
  auto expand = act(kBarLabel, "expand");
  EXPECT_EQ(expand.error(), "file-search:hidden");
  // A refused request must not start a new generation, since that would cancel work belonging to
  // the layout in force.
  EXPECT_EQ(state_.generation.load(), generation);
  EXPECT_FALSE(inner().expanded);

  // Shown again by the main window, then an apply the window refuses.
  ASSERT_TRUE(act(kMainLabel, Json{{"action", "configure"}, {"enabled", true}}));
  EXPECT_TRUE(mapped(kBarLabel));
  host_->on_main([](WindowTable& t) { return t.refuse_moves = true; });
  auto failed = act(kBarLabel, "expand");
  // A failed apply does not leave a half-placed set on the screen. The windows are all withdrawn,
  // and the state says hidden and collapsed to match.
  EXPECT_EQ(failed.error(), "file-search:window");
  EXPECT_TRUE(inner().hidden);
  EXPECT_FALSE(inner().expanded);
  for (const auto label : {kBarLabel, kResultsLabel, kMenuLabel}) EXPECT_FALSE(mapped(label)) << label;
}

TEST_F(WindowActions, DisableDestroysTheSetAndForgetsTheReadyPages) {
  enable_all_ready();
  ASSERT_TRUE(act(kMenuLabel, "disable"));
  EXPECT_TRUE(host_->table.windows.empty());
  // The reverse of the order in which the windows are created, with the bar going last.
  EXPECT_EQ(host_->table.destroyed, (std::vector<std::string>{std::string(kMenuLabel), std::string(kResultsLabel),
                                                              std::string(kBarLabel)}));
  EXPECT_TRUE(inner().ready_windows.empty());
  EXPECT_FALSE(inner().settings.enabled);
}

TEST_F(WindowActions, CloseRequestPathsHideTheMenuOrTheWholeSet) {
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "menu-open"));
  ASSERT_TRUE(mapped(kMenuLabel));
  // No token is passed, so the menu that is open is closed whatever its number.
  ASSERT_TRUE(close_search_menu(state_, std::nullopt));
  EXPECT_FALSE(mapped(kMenuLabel));
  EXPECT_TRUE(mapped(kBarLabel));
  EXPECT_FALSE(inner().hidden);
  ASSERT_TRUE(hide_search_windows(state_, true));
  EXPECT_TRUE(inner().hidden);
  EXPECT_FALSE(mapped(kBarLabel));
  EXPECT_EQ(host_->table.windows.size(), 3u);
  // The pages stay ready because their windows still exist, so the set can be shown again without
  // waiting for them to load.
  EXPECT_EQ(inner().ready_windows.size(), 3u);
}

TEST_F(WindowActions, MenuTokensToggleExpireAndDismiss) {
  enable_all_ready();
  auto first = act(kBarLabel, "menu-open");
  ASSERT_TRUE(first) << first.error();
  const auto n = inner().menu_token.value();
  EXPECT_EQ((*first)["menuToken"], n);
  EXPECT_TRUE(mapped(kMenuLabel));
  EXPECT_TRUE(host_->table.windows.at(std::string(kMenuLabel)).focused);
  // The menu opens with its top left corner at the pointer, which is at 100,100.
  EXPECT_EQ(frame(kMenuLabel), (Rect{100, 100, 300, 162}));
  // Asking again while the menu is open closes it.
  ASSERT_TRUE(act(kBarLabel, "menu-open"));
  EXPECT_FALSE(inner().menu_token);
  EXPECT_FALSE(mapped(kMenuLabel));
  ASSERT_TRUE(act(kBarLabel, "menu-open"));
  // The closing request used up n + 1, so the third one gets n + 2. A token from an earlier menu
  // can therefore not match a later one.
  EXPECT_EQ(inner().menu_token, n + 2);

  ASSERT_TRUE(act(kMenuLabel, "menu-dismiss"));
  EXPECT_FALSE(inner().menu_token);
  EXPECT_FALSE(mapped(kMenuLabel));

  // Closed by focus loss, then chosen from.
  ASSERT_TRUE(act(kBarLabel, "menu-open"));
  const auto token = inner().menu_token.value();
  ASSERT_TRUE(close_search_menu(state_, std::nullopt));
  // The token was valid a moment ago, but closing the menu ended it. A click that arrives late
  // must not act.
  auto late = act(kMenuLabel, Json{{"action", "menu-select"}, {"token", token}, {"selected", "hide"}});
  EXPECT_EQ(late.error(), "file-search:expired");
  // A token sent as text is treated like an expired one and is not converted to a number.
  auto text = act(kMenuLabel, Json{{"action", "menu-select"}, {"token", "3"}, {"selected", "hide"}});
  EXPECT_EQ(text.error(), "file-search:expired");
  // Both refused requests asked for a hide, so this shows that neither was carried out.
  EXPECT_FALSE(inner().hidden);

  ASSERT_TRUE(act(kBarLabel, "menu-open"));
  auto open = act(kMenuLabel, Json{{"action", "menu-select"}, {"token", *inner().menu_token}, {"selected", "open"}});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(host_->table.main_shown, 1);
  // The event goes to the main window with null as its payload, so it opens without a particular
  // target.
  EXPECT_EQ(host_->events("file-search-navigate"), (std::vector<std::string>{"main file-search-navigate null"}));
}

TEST_F(WindowActions, MenuOpenWhileHiddenIsRefused) {
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "hide"));
  EXPECT_EQ(act(kBarLabel, "menu-open").error(), "file-search:hidden");
  // The refusal comes before a token is given out, so no menu counts as open.
  EXPECT_FALSE(inner().menu_token);
}

TEST_F(WindowActions, NavigateContextAndQuery) {
  enable_all_ready();
  // Key names are matched exactly: the wrong case is refused just like a key that is not
  // supported.
  for (const char* key : {"arrowdown", "Tab"}) {
    EXPECT_EQ(act(kBarLabel, Json{{"action", "navigate"}, {"key", key}}).error(), "file-search:query") << key;
  }
  EXPECT_TRUE(host_->events("file-search-navigate").empty());
  // The key is pressed in the bar, but the event goes to the results window, as a quoted JSON
  // string.
  ASSERT_TRUE(act(kBarLabel, Json{{"action", "navigate"}, {"key", "ArrowDown"}}));
  EXPECT_EQ(host_->events("file-search-navigate"),
            (std::vector<std::string>{std::string(kResultsLabel) + " file-search-navigate \"ArrowDown\""}));

  const auto before = host_->events("file-search-state").size();
  // None of these values is accepted: the language is unknown, the theme has the wrong case, and
  // the flag is text instead of a boolean. The request still succeeds with zh, dark and false in
  // force.
  const Json context{{"action", "context"}, {"lang", "fr"}, {"theme", "Light"}, {"reducedMotion", "yes"}};
  ASSERT_TRUE(act(kMainLabel, context));
  EXPECT_EQ(inner().context["lang"], "zh");
  EXPECT_EQ(inner().context["theme"], "dark");
  EXPECT_EQ(inner().context["reducedMotion"], false);
  const auto once = host_->events("file-search-state").size();
  EXPECT_GT(once, before);
  ASSERT_TRUE(act(kMainLabel, context));
  // Sending the same context again changes nothing, so the pages are not told a second time.
  EXPECT_EQ(host_->events("file-search-state").size(), once);

  ASSERT_TRUE(act(kBarLabel, "expand"));
  // The text loses its outer spaces, and the extension loses its dot and becomes lower case.
  ASSERT_TRUE(act(kBarLabel, Json{{"action", "query"}, {"text", " report "}, {"extension", ".PDF"}}));
  // Comes from the other window and names only the sort. The text and the extension sent by the
  // bar are kept, so each page can send just the part it controls.
  ASSERT_TRUE(act(kResultsLabel, Json{{"action", "query"}, {"sort", "newest"}}));
  EXPECT_EQ(inner().query, (Json{{"extension", "pdf"}, {"sort", "newest"}, {"text", "report"}}));
  EXPECT_EQ(act(kBarLabel, Json{{"action", "query"}, {"sort", "sideways"}}).error(), "file-search:query");
  // An unknown sort is refused without touching the query in force.
  EXPECT_EQ(inner().query["sort"], "newest");
}

TEST_F(WindowActions, ConfigureNeedsABooleanAndReadyWhileDisabledRecordsNothing) {
  // The text "true" is not accepted in place of the boolean.
  EXPECT_EQ(act(kMainLabel, Json{{"action", "configure"}, {"enabled", "true"}}).error(),
            "file-search:invalid-request");
  // The request itself succeeds, so a page that loads late sees no error, but it does not enter
  // the ready set.
  ASSERT_TRUE(act(kBarLabel, "ready"));
  EXPECT_TRUE(inner().ready_windows.empty());
}

TEST_F(WindowActions, DragStartsTheWindowManagersMove) {
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "drag"));
  // The service only hands the drag over; the window manager then moves the bar.
  EXPECT_EQ(host_->table.drags, (std::vector<std::string>{std::string(kBarLabel)}));
}

TEST_F(WindowActions, ADragOntoTheOtherMonitorSnapsAndSavesTheAnchor) {
  enable_all_ready();
  // The window manager has moved the bar onto the right monitor, past its edge.
  host_->on_main([](WindowTable& t) { return t.windows.at(std::string(kBarLabel)).frame = Rect{3150, 500, 148, 48}; });
  // Takes a number of its own, as the bar's move event would. The settle goes on only while this
  // number is the latest.
  const auto drag = ++state_.drag_generation;
  // The bar's centre, 3150 + 74 = 3224, is past the right monitor's edge at 3200, but that monitor
  // is still the one chosen. The button is up, so the settle does not have to wait for a release.
  auto settled = settle_search_drag(state_, drag);
  ASSERT_TRUE(settled) << settled.error();
  // 13 frames of the bar and the card, the last one at the target.
  std::vector<std::string> bar_moves;
  for (const auto& m : host_->table.moves) {
    // The card moves along with the bar, so its entries are filtered out before counting.
    if (m.starts_with(std::string(kBarLabel))) bar_moves.push_back(m);
  }
  ASSERT_EQ(bar_moves.size(), 13u);
  // Right edge 1920 + 1280 - 12 - 148 = 3040: the ease-out covers most of the way at once.
  EXPECT_EQ(bar_moves.front(), std::string(kBarLabel) + " 3127,500");
  // The way is 3150 - 3040 = 110 pixels. The first frame covers 23 of them, where equal steps
  // would cover about 8. The last frame has to hit the target exactly, because the anchor is saved
  // from there.
  EXPECT_EQ(bar_moves.back(), std::string(kBarLabel) + " 3040,500");
  EXPECT_EQ(frame(kBarLabel), (Rect{3040, 500, 148, 48}));
  const auto saved = inner().settings.anchor.value();
  EXPECT_EQ(saved.monitor, "right");
  // Saved as fractions of the work area, measured from its own corner: (3040 - 1920) / 1280 =
  // 0.875 and 500 / 1000 = 0.5.
  EXPECT_DOUBLE_EQ(saved.x, 1120.0 / 1280.0);
  EXPECT_DOUBLE_EQ(saved.y, 0.5);
  const auto text = test_support::read_text(home_.data_home() / "app" / kSettingsFileName);
  EXPECT_NE(text.find("\"monitor\":\"right\""), std::string::npos) << text;

  // After a restart the bar opens there.
  FileSearchState again;
  again.attach_host(host_);
  {
    std::lock_guard lock(again.inner_mutex);
    // The new state takes its settings from the file and not from memory, so this covers both
    // saving and loading. The fractions lead back to the same pixels: 1920 + 0.875 * 1280 = 3040.
    again.inner.settings = load_file_search_settings(home_.env(), home_.data_home() / "app");
  }
  auto layout = resolve_search_layout(again, host_->display, false);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->anchor, (Rect{3040, 500, 148, 48}));
}

TEST_F(WindowActions, ANewerDragTakesOverTheSettle) {
  enable_all_ready();
  // A held button keeps the settle waiting, which gives the other thread time to step in.
  host_->button = true;
  const auto drag = ++state_.drag_generation;
  std::thread release([&] {
    // The settle is following the held button.
    const int reads = host_->button_reads.load();
    // Waits for at least two more reads, so the settle is known to be inside its polling loop.
    EXPECT_TRUE(test_support::eventually([&] { return host_->button_reads.load() > reads + 1; }));
    // The number changes before the button is released. The other way round, the settle could see
    // the release first and start moving the bar.
    ++state_.drag_generation;  // a newer drag took over
    host_->button = false;
  });
  auto settled = settle_search_drag(state_, drag);
  release.join();
  // Being overtaken is a normal end and not an error; the newer drag does the moving.
  EXPECT_TRUE(settled);
  EXPECT_TRUE(host_->table.moves.empty());
}

TEST_F(WindowActions, FocusLossCollapsesWhenTheFocusLeftTheSet) {
  enable_all_ready();
  ASSERT_TRUE(act(kBarLabel, "expand"));
  // The current generation is passed, so the check is not dismissed as belonging to an older
  // layout.
  collapse_after_focus_loss(state_, state_.generation.load());
  EXPECT_FALSE(inner().expanded);
  // Collapsed already: nothing more to do.
  const auto generation = state_.generation.load();
  collapse_after_focus_loss(state_, generation);
  // No new generation means that no second layout was started for a bar that is already collapsed.
  EXPECT_EQ(state_.generation.load(), generation);
}

// Expanded, with the display watch on the test clock past its first check,
// which only remembers the monitor.
void WindowActions::watch_expanded_display() {
  enable_all_ready();
  host_->use_manual_clock();
  ASSERT_TRUE(act(kBarLabel, "expand"));
  spawn_display_watch(state_);
  // The first check has nothing to compare with. Without this step, a work area changed by a test
  // would be taken as the starting point and cause no new layout.
  ASSERT_NO_FATAL_FAILURE(next_display_check());
}

TEST_F(WindowActions, AChangedWorkAreaLaysTheWindowsOutAgainKeepingExpanded) {
  ASSERT_NO_FATAL_FAILURE(watch_expanded_display());
  auto& clock = host_->clock;
  const auto generation = state_.generation.load();
  // A panel now takes the top 100 pixels of the bar's monitor.
  host_->display.set_work_area(0, Rect{0, 100, 1920, 940});
  clock.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(clock.settle());
  // A new generation shows that the windows were laid out again. The bar moves from y = 52 to 112,
  // which is the new top of 100 plus the margin of 12, and keeps its expanded size.
  EXPECT_NE(state_.generation.load(), generation);
  EXPECT_TRUE(inner().expanded);
  EXPECT_EQ(inner().layout->bar, (Rect{36, 112, 500, 56}));
  // A stopped service's watch ends at its next check.
  state_.stopping = true;
  clock.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(clock.settle());
  // No timer is left, so the last check did not schedule another one.
  EXPECT_EQ(clock.runtime().pending_timers(), 0u);
}

TEST_F(WindowActions, TheDisplayWatchLeavesADragsSettleAlone) {
  ASSERT_NO_FATAL_FAILURE(watch_expanded_display());
  const auto generation = state_.generation.load();
  // The bar's monitor looks different while a settle runs (as when the drag
  // took it to another one): the settle's layout is left alone.
  host_->display.set_work_area(0, Rect{0, 100, 1920, 940});
  // Set by hand to stand for a running settle, so the test needs no real drag.
  state_.drag_settles = 1;
  ASSERT_NO_FATAL_FAILURE(next_display_check());
  EXPECT_EQ(state_.generation.load(), generation);
  // Once it is over, the watch acts on what it sees.
  state_.drag_settles = 0;
  ASSERT_NO_FATAL_FAILURE(next_display_check());
  // The display did not change between the two checks. The skipped check must not have remembered
  // the new work area, or this one would find no difference to act on.
  EXPECT_NE(state_.generation.load(), generation);
  state_.stopping = true;
  ASSERT_NO_FATAL_FAILURE(next_display_check());
}

// Counts what a background task asks of it.
class CountingHost final : public FileSearchHost {
 public:
  explicit CountingHost(test_support::TempHome& home) : home_(home) {}
  os::Env& env() override { return home_.env(); }
  base::Runtime& runtime() override {
    // A check needs the runtime to schedule the next one, so this count shows whether a check has
    // reached the host.
    ++runtime_calls;
    return base::Runtime::global();
  }
  base::Result<std::filesystem::path> app_data_dir() override { return home_.data_home() / "app"; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  std::atomic<int> runtime_calls{0};

 private:
  test_support::TempHome& home_;
};

// Waits (in real time) until the display watch's next check would have run.
void wait_past_a_display_check() {
  // Shared with the timer's task, so the promise still exists while the task is finishing, even if
  // the wait has already returned. The 2300 ms leave some room after the watch's interval of 2000
  // ms.
  auto passed = std::make_shared<std::promise<void>>();
  base::Runtime::global().schedule_after(std::chrono::milliseconds(2300), [passed] { passed->set_value(); });
  passed->get_future().wait();
}

TEST_F(WindowActions, TheDisplayWatchIsCancelledAtShutdown) {
  enable_all_ready();
  spawn_display_watch(state_);
  std::optional<std::uint64_t> pending;
  {
    // The timer's number has its own lock, separate from the inner state. It is copied out so that
    // the lock is free again before the shutdown.
    std::lock_guard lock(state_.display_watch_mutex);
    pending = state_.display_watch_timer;
  }
  ASSERT_TRUE(pending);
  shutdown_file_search(state_);
  EXPECT_FALSE(base::Runtime::global().cancel_timer(*pending)) << "the shutdown cancelled it";
  std::lock_guard lock(state_.display_watch_mutex);
  // The shutdown also clears the stored number, so the state no longer refers to a timer.
  EXPECT_FALSE(state_.display_watch_timer);
}

TEST(DisplayWatch, EndsWithItsStateWithoutTouchingIt) {
  test_support::TempHome home{"search-display-watch"};
  auto host = std::make_shared<CountingHost>(home);
  auto state = std::make_shared<FileSearchState>();
  state->attach_host(host);
  spawn_display_watch(*state);
  std::weak_ptr<FileSearchState> weak = state;
  // Drops the only strong reference. If the watch held one too, the state would live on and the
  // weak pointer would not expire.
  state.reset();
  EXPECT_TRUE(weak.expired()) << "the watch holds its state only weakly";
  // Read after the watch has started, so the calls needed for starting it are not counted as a
  // check. The test's own pointer keeps the host alive for the second reading.
  const int calls = host->runtime_calls.load();
  wait_past_a_display_check();
  EXPECT_EQ(host->runtime_calls.load(), calls) << "no check of a state that is gone";
}

}  // namespace
}  // namespace native_runtime::file_search
