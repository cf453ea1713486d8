// Opening and closing the overlay, the order of its window operations and
// what a failing step leaves behind.
#include <gtest/gtest.h>

#include <set>

#include "native_runtime/core/screen_picker/overlay.h"

namespace {

namespace sp = ::native_runtime::core::screen_picker;

// One list shared by the host and its window, so the order of steps across both can be compared in
// a single check.
struct Journal {
  std::vector<std::string> steps;
  std::set<std::string> failing;  // operations that fail, by name
  base::Status step(const std::string& name, const std::string& detail = {}) {
    // The step is written down before it may fail, so a failing operation still appears in the
    // list. Failures are looked up by the bare name: "size" also stops "size 3200x1080".
    steps.push_back(detail.empty() ? name : name + " " + detail);
    if (failing.count(name)) return base::fail(name + " failed");
    return base::ok();
  }
};

class FakeOverlay final : public sp::OverlayWindow {
 public:
  explicit FakeOverlay(Journal& journal) : journal_(journal) {}
  base::Status set_physical_position(std::int32_t x, std::int32_t y) override {
    return journal_.step("position", std::to_string(x) + "," + std::to_string(y));
  }
  base::Status set_physical_size(std::uint32_t w, std::uint32_t h) override {
    return journal_.step("size", std::to_string(w) + "x" + std::to_string(h));
  }
  base::Status show() override { return journal_.step("show"); }
  base::Status hide() override { return journal_.step("hide"); }
  base::Status set_focus() override { return journal_.step("focus"); }

 private:
  // The host's journal, not a copy. FakeHost declares its journal before its overlay, so the
  // window is released first.
  Journal& journal_;
};

class FakeHost final : public sp::PickerHost {
 public:
  void minimize_main_window() override { journal.steps.push_back("minimize main"); }
  void show_main_window() override { journal.steps.push_back("show main"); }
  // Fails through an empty screen instead of the failing set, because the test needs this exact
  // text and not "measure failed".
  base::Result<sp::ScreenBounds> measure_screen() override {
    journal.steps.push_back("measure");
    if (screen) return *screen;
    return base::fail("无法读取 Windows 虚拟桌面尺寸");
  }
  std::shared_ptr<sp::OverlayWindow> find_overlay() override { return overlay; }
  base::Result<std::shared_ptr<sp::OverlayWindow>> build_overlay(const sp::ScreenBounds&) override {
    // A failed build returns before overlay is assigned, so find_overlay() still answers null
    // afterwards.
    if (auto r = journal.step("build"); !r) return base::fail(r.error());
    overlay = std::make_shared<FakeOverlay>(journal);
    return overlay;
  }
  // Only x and width are recorded, which is enough to tell the new bounds from the old.
  void announce_reopened(const sp::ScreenBounds& b) override {
    journal.steps.push_back("announce " + std::to_string(b.x) + "," + std::to_string(b.width));
  }

  Journal journal;
  // A second monitor to the left of the main one: from -1280, a width of 3200 reaches to 1920.
  std::optional<sp::ScreenBounds> screen = sp::ScreenBounds{-1280, 0, 3200, 1080};
  std::shared_ptr<sp::OverlayWindow> overlay;
};

using Steps = std::vector<std::string>;

TEST(ScreenPickerOverlay, FirstOpeningBuildsLaterOnesReuseAndAnnounce) {
  FakeHost host;
  auto first = sp::open_screen_picker_overlay(host);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (sp::ScreenBounds{-1280, 0, 3200, 1080}));
  EXPECT_EQ(host.journal.steps, (Steps{"minimize main", "measure", "build", "position -1280,0", "size 3200x1080",
                                       "show", "focus"}));
  // The overlay stays in the host between the two openings, and only the journal is emptied. The
  // second list therefore has no "build" but ends with an announcement.
  host.journal.steps.clear();
  host.screen = sp::ScreenBounds{0, 0, 1920, 1080};  // a monitor went away
  auto second = sp::open_screen_picker_overlay(host);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (sp::ScreenBounds{0, 0, 1920, 1080}));
  EXPECT_EQ(host.journal.steps,
            (Steps{"minimize main", "measure", "position 0,0", "size 1920x1080", "show", "focus", "announce 0,1920"}));
}

// Whatever step fails, the main window was already minimized, so it has to come back. The steps
// after the failing one must not run.
TEST(ScreenPickerOverlay, AFailedOpeningShowsMainAgain) {
  struct Case {
    std::string failing;
    bool built_before;
    Steps steps;
  };
  for (const auto& c : {
           Case{"measure", false, {"minimize main", "measure", "show main"}},
           Case{"build", false, {"minimize main", "measure", "build", "show main"}},
           Case{"size", false, {"minimize main", "measure", "build", "position -1280,0", "size 3200x1080", "show main"}},
           Case{"focus", true,
                {"minimize main", "measure", "position -1280,0", "size 3200x1080", "show", "focus", "show main"}},
       }) {
    SCOPED_TRACE(c.failing);
    FakeHost host;
    // With an overlay already there the opening skips "build". The focus case uses this to show
    // that a reused window's failure is handled alike and is not announced.
    if (c.built_before) host.overlay = std::make_shared<FakeOverlay>(host.journal);
    if (c.failing == "measure") {
      host.screen.reset();
    } else {
      host.journal.failing.insert(c.failing);
    }
    auto r = sp::open_screen_picker_overlay(host);
    ASSERT_FALSE(r);
    // The failing step's own text reaches the caller unchanged.
    EXPECT_EQ(r.error(), c.failing == "measure" ? "无法读取 Windows 虚拟桌面尺寸" : c.failing + " failed");
    EXPECT_EQ(host.journal.steps, c.steps);
    // An overlay that was built stays for the next opening.
    if (c.failing == "size") {
      EXPECT_TRUE(host.overlay);
    }
  }
}

TEST(ScreenPickerOverlay, ClosingHidesThenShowsMain) {
  FakeHost host;
  // No overlay was ever opened, yet closing succeeds and still shows the main window.
  ASSERT_TRUE(sp::close_screen_color_picker(host));
  EXPECT_EQ(host.journal.steps, (Steps{"show main"}));

  host.overlay = std::make_shared<FakeOverlay>(host.journal);
  host.journal.steps.clear();
  ASSERT_TRUE(sp::close_screen_color_picker(host));
  EXPECT_EQ(host.journal.steps, (Steps{"hide", "show main"}));
  EXPECT_TRUE(host.overlay);  // kept for the next opening

  host.journal.steps.clear();
  // When hiding fails the close stops there with the error, and "show main" is not reached.
  host.journal.failing.insert("hide");
  auto r = sp::close_screen_color_picker(host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hide failed");
  EXPECT_EQ(host.journal.steps, (Steps{"hide"}));
}

}  // namespace
