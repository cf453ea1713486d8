/*
 * Checks where the search bar opens and at which scale, by resolving layouts from a shared state
 * and a made-up display. The expectations fix an order of sources: the bar in force, a usable
 * saved anchor, the pointer, then the origin. An empty monitor list and a failed monitor query
 * both end in the same window error.
 */
#include "native_runtime/file_search/windows/layout_resolve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

// A fixed monitor list and pointer: the layout only reads these two facts.
class FixedDisplay : public SearchDisplay {
 public:
  base::Result<std::vector<SearchMonitor>> monitors() override {
    if (fail_monitors) return base::fail("no display");
    return list;
  }
  std::optional<std::pair<double, double>> pointer() override { return pointer_at; }

  std::vector<SearchMonitor> list = {{"DP-1", {0, 0, 1920, 1040}, 1.0}, {"HDMI-1", {1920, 0, 2560, 1400}, 1.5}};
  std::optional<std::pair<double, double>> pointer_at = std::make_pair(100.0, 100.0);
  bool fail_monitors = false;
};

class ResolveLayout : public ::testing::Test {
 protected:
  void set(std::optional<Rect> bar, std::optional<SavedAnchor> anchor) {
    std::lock_guard lock(state_.inner_mutex);
    state_.inner.bar_rect = bar;
    state_.inner.settings.anchor = std::move(anchor);
  }
  FileSearchState state_;
  FixedDisplay display_;
};

TEST_F(ResolveLayout, BarInForceWinsOverTheSavedAnchor) {
  set(Rect{2500, 300, 222, 72}, SavedAnchor{"DP-1", 0.5, 0.5});
  // The bar's centre, 2500 + 111 = 2611, lies on HDMI-1, which starts at 1920, so the scale is 1.5
  // although the saved anchor names DP-1.
  auto layout = resolve_search_layout(state_, display_, false);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->scale, 1.5);
  EXPECT_EQ(layout->anchor, (Rect{2500, 300, 222, 72}));
}

TEST_F(ResolveLayout, SavedAnchorOpensOnItsMonitor) {
  set(std::nullopt, SavedAnchor{"HDMI-1", 0.25, 1.4});
  // The fraction 0.25 gives x = 1920 + 2560 / 4 = 2560. For y, 1.4 * 1400 = 1960 is too low, so
  // the limit applies: 1400 less a margin of 12 * 1.5 = 18 and a bar height of 48 * 1.5 = 72,
  // which is 1310.
  auto layout = resolve_search_layout(state_, display_, false);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->scale, 1.5);
  // x at a quarter of the width; y past the bottom is held inside the usable area.
  EXPECT_EQ(layout->anchor, (Rect{1920 + 640, 1400 - 18 - 72, 222, 72}));
}

TEST_F(ResolveLayout, UnknownOrBrokenSavedAnchorFallsBackToThePointer) {
  // A name that differs only in case counts as unknown. A fraction that is not a number drops the
  // whole anchor, so HDMI-1 is not kept either.
  const SavedAnchor cases[] = {{"VGA-9", 0.5, 0.5}, {"HDMI-1", std::nan(""), 0.5}, {"dp-1", 0.5, 0.5}};
  for (const auto& saved : cases) {
    set(std::nullopt, saved);
    auto layout = resolve_search_layout(state_, display_, true);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->anchor, (Rect{36, 52, 148, 48})) << saved.monitor;
  }
  // Without a pointer the reference is the origin.
  display_.pointer_at.reset();
  set(std::nullopt, std::nullopt);
  EXPECT_EQ(resolve_search_layout(state_, display_, true)->anchor, (Rect{36, 52, 148, 48}));
}

TEST_F(ResolveLayout, NoMonitorsIsAWindowError) {
  display_.list.clear();
  EXPECT_EQ(resolve_search_layout(state_, display_, true).error(), "file-search:window");
  display_.fail_monitors = true;
  set(std::nullopt, SavedAnchor{"DP-1", 0.5, 0.5});
  EXPECT_EQ(resolve_search_layout(state_, display_, true).error(), "file-search:window");
  EXPECT_EQ(pick_search_monitor(display_, std::nullopt).error(), "file-search:window");
}

TEST_F(ResolveLayout, PickUsesTheBarCentre) {
  // The bar straddles the boundary but its centre lies on the second monitor.
  auto monitor = pick_search_monitor(display_, Rect{1850, 10, 148, 48});
  // The centre is 1850 + 74 = 1924, four pixels past the boundary at 1920.
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->name, "HDMI-1");
}

}  // namespace
}  // namespace native_runtime::file_search
