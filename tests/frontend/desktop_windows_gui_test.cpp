// The program's windows over the desktop, as a user meets them: the search
// capsule around a screenshot, and the colour picker's loupe under a moving
// pointer.
#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;

constexpr char kSearchTitle[] = "PlovArix File Search";

class DesktopWindowsGui : public FrontendGui {
 protected:
  // The search windows that are on the screen now (the capsule alone while
  // it is collapsed).
  int shown_search_windows() {
    int shown = 0;
    for (auto id : x11_->windows_titled(kSearchTitle)) {
      if (auto info = x11_->info(id); info && info->viewable) ++shown;
    }
    return shown;
  }

  bool wait_search_windows(int count) {
    return test_support::eventually([&] { return shown_search_windows() == count; }, 10s);
  }

  // A capture started from main's screenshot settings, the editor once it
  // covers the screen.
  std::optional<std::uint64_t> start_capture() {
    Json started = call("main", "quick_screenshot", {{"request", {{"action", "start"}}}});
    EXPECT_EQ(started["ok"], true) << started.dump();
    return wait_capture_editor(100);
  }

  void move_pointer(int x, int y) { keys({"mousemove", std::to_string(x), std::to_string(y)}); }

  // The overlay's sampled colour once it reads `hex`.
  bool wait_overlay_hex(const std::string& hex) {
    return test_support::eventually(
        [&] {
          Json shown = dom("screen-picker", "[data-probe=overlay-hex]");
          return shown.is_object() && shown["text"] == hex;
        },
        20s);
  }
};

// The capture hides the capsule so that it stays out of the picture; a
// cancelled capture and a finished one both bring it back.
TEST_F(DesktopWindowsGui, TheSearchCapsuleComesBackAfterAScreenshot) {
  start();
  Json enabled = call("main", "file_search", {{"request", {{"action", "configure"}, {"enabled", true}}}});
  ASSERT_EQ(enabled["ok"], true) << enabled.dump();
  ASSERT_TRUE(wait_search_windows(1)) << "no search capsule";

  auto editor = start_capture();
  ASSERT_TRUE(editor) << "no capture editor";
  EXPECT_EQ(shown_search_windows(), 0) << "the capsule is in the capture";
  keys({"key", "Escape"});
  ASSERT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  EXPECT_TRUE(wait_search_windows(1)) << "the capsule stayed hidden after a cancelled capture";

  editor = start_capture();
  ASSERT_TRUE(editor);
  EXPECT_EQ(shown_search_windows(), 0);
  drag_selection(1500, 150, 200, 100);
  press_in_editor(*editor, "[data-action=copy]");
  ASSERT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  EXPECT_TRUE(wait_search_windows(1)) << "the capsule stayed hidden after a copied capture";
}

// The loupe and its colour follow the pointer without a button held, and the
// overlay speaks the language picked in main.
TEST_F(DesktopWindowsGui, ThePickerLoupeFollowsThePointerInTheInterfaceLanguage) {
  start();
  open_settings("general");
  click("[data-probe=language] [data-value=en]");
  wait_dom("html", [](const Json& v) { return v["lang"] == "en"; });
  click("[data-probe=nav-tool-color-picker]");
  click("[data-probe=colour-pick]");
  auto overlay = x11_->wait_for_window(kOverlayTitle, true, 20000);
  ASSERT_TRUE(overlay) << "no overlay";
  Json hex = wait_dom_in("screen-picker", "[data-probe=overlay-hex]", [](const Json& v) { return v["text"] != "—"; }, 100);
  ASSERT_TRUE(hex.is_object() && hex["text"] != "—") << "the overlay never sampled";
  wait_dom_in("screen-picker", "[data-probe=overlay-hint]",
              [](const Json& v) { return v["text"] == "Move to aim · click to pick · arrows fine-tune · Esc cancels"; });

  // Over the desktop's grey, then over the known colour: no click between.
  move_pointer(600, 700);
  Json grey;
  test_support::eventually(
      [&] {
        grey = dom("screen-picker", "[data-probe=overlay-hex]");
        return grey.is_object() && grey["text"] != kRootColour && grey["text"] != "—";
      },
      20s);
  const std::string before = grey.is_object() ? grey["text"].get<std::string>() : "";
  move_pointer(1750, 300);
  EXPECT_TRUE(wait_overlay_hex(kRootColour)) << "the sample stayed at " << before;
  Json loupe = dom("screen-picker", "[data-probe=overlay-magnifier]");
  ASSERT_TRUE(loupe.is_object());
  const double scale = loupe["devicePixelRatio"].get<double>();
  const double left = loupe["rect"]["x"].get<double>() * scale;
  const double right = left + loupe["rect"]["width"].get<double>() * scale;
  const double top = loupe["rect"]["y"].get<double>() * scale;
  // Beside the pointer, on the side with room.
  EXPECT_TRUE(std::abs(right - 1750) < 80 || std::abs(left - 1750) < 80) << loupe.dump();
  EXPECT_NEAR(top, 300, 80) << loupe.dump();
  move_pointer(600, 700);
  EXPECT_TRUE(wait_overlay_hex(before)) << "the sample did not follow the pointer back";

  // Nothing was picked by moving: main has no colour yet.
  EXPECT_NE(dom("main", "[data-probe=colour-hex]")["text"], kRootColour);
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*overlay, false, 10000));
}

}  // namespace
