// Which windows a capture lists, from what the window manager says of them.
#include "os/capture/window_filter.h"

#include <gtest/gtest.h>

namespace {

using base::PhysicalRect;
using os::capture::WindowFacts;

// Feeds made-up window facts to the capture filter, so no display is needed. The helper gives a
// viewable window with a plain rectangle, and each case changes the one fact it is about. The
// first test checks the rectangle or the refusal for one window, the second how accepted windows
// are gathered into a capped list.
WindowFacts mapped(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  WindowFacts facts;
  facts.viewable = true;
  facts.x = x;
  facts.y = y;
  facts.width = w;
  facts.height = h;
  return facts;
}

TEST(CaptureWindowRect, Cases) {
  struct Case {
    const char* name;
    WindowFacts facts;
    // Empty when the manager does not tell the current desktop; windows are then not filtered by
    // desktop.
    std::optional<std::uint32_t> current_desktop;
    std::optional<PhysicalRect> expected;
  };
  auto unmapped = mapped(0, 0, 10, 10);
  unmapped.viewable = false;
  auto iconic = mapped(0, 0, 10, 10);
  iconic.iconic = true;
  auto elsewhere = mapped(0, 0, 10, 10);
  elsewhere.desktop = 1;
  auto everywhere = mapped(5, 6, 10, 10);
  everywhere.desktop = os::capture::kEveryDesktop;
  auto shadowed = mapped(100, 50, 240, 180);
  // The extents are left, right, top and bottom: x is 100 + 20 = 120, y is 50 + 10 = 60, the width
  // 240 - 40 = 200 and the height 180 - 40 = 140.
  shadowed.frame_extents = {20, 20, 10, 30};
  auto all_shadow = mapped(0, 0, 40, 40);
  // The width is 40 - 20 - 20 = 0, and a window with no area left is dropped.
  all_shadow.frame_extents = {20, 20, 0, 0};
  const Case cases[] = {
      {"plain", mapped(10, 20, 300, 200), std::nullopt, PhysicalRect{10, 20, 300, 200}},
      {"negative origin on a left monitor", mapped(-1920, -8, 800, 600), 0, PhysicalRect{-1920, -8, 800, 600}},
      {"not viewable", unmapped, 0, std::nullopt},
      {"iconic", iconic, 0, std::nullopt},
      {"on another desktop", elsewhere, 0, std::nullopt},
      {"desktop unknown to the manager", elsewhere, std::nullopt, PhysicalRect{0, 0, 10, 10}},
      {"on every desktop", everywhere, 1, PhysicalRect{5, 6, 10, 10}},
      {"frame extents taken off", shadowed, 0, PhysicalRect{120, 60, 200, 140}},
      {"nothing left after the extents", all_shadow, 0, std::nullopt},
      {"zero width", mapped(0, 0, 0, 10), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::capture::capture_window_rect(c.facts, c.current_desktop), c.expected) << c.name;
  }
}

TEST(CollectCaptureWindow, KeepsTheFirst1024InOrder) {
  std::vector<PhysicalRect> windows;
  // Each window's x is its index, so the last x shows which were kept: 1023 means that the final
  // 76 were ignored.
  for (int i = 0; i < 1100; ++i) os::capture::collect_capture_window(mapped(i, 0, 1, 1), 0, windows);
  ASSERT_EQ(windows.size(), os::capture::kMaxCaptureWindows);
  EXPECT_EQ(windows.front().x, 0);
  EXPECT_EQ(windows.back().x, 1023);
}

}  // namespace
