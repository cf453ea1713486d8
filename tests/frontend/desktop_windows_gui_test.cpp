// The program's windows over the desktop, as a user meets them: the search
// capsule around a screenshot, and the colour picker's loupe under a moving
// pointer.
#include <map>

#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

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

// The capture editor and a pinned viewer against the WCAG 2.1 A and AA rules
// in both themes and languages, with screenshots of each.
TEST_F(DesktopWindowsGui, TheCaptureEditorAndItsViewerPassTheWcagRules) {
  start();
  const int left = 1500, top = 150, width = 300, height = 200;
  const fs::path folder = kArtifacts / "screenshots";
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      const std::string where = lang + "-" + theme;
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=language] [data-value=" + lang + "]",
             "[data-probe=theme] [data-value=" + theme + "]"});
      wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
      // A capture asked for right after the last one ended may be refused.
      std::optional<std::uint64_t> editor;
      for (int attempt = 0; attempt < 3 && !editor; ++attempt) editor = start_capture();
      ASSERT_TRUE(editor) << "no capture editor at " << where;
      wait_dom_in("screenshot-capture", "html", [&](const Json& v) { return v["theme"] == theme; }, 100);
      drag_selection(left, top, width, height);
      wait_dom_in("screenshot-capture", "[data-action=pin]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
      settle("screenshot-capture", 300ms);
      if (auto list = wcag_violations("screenshot-capture"); !list.empty()) found["capture " + where] = std::move(list);
      EXPECT_TRUE(x11_->save_png(x11_->root(), folder / ("capture-editor-" + where + ".png")));

      press_in_editor(*editor, "[data-action=pin]");
      EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
      std::optional<std::uint64_t> viewer;
      test_support::eventually(
          [&] {
            for (auto id : viewable_screenshot_windows()) {
              if (auto info = x11_->info(id); info && info->width < 1900 && info->height > 100) viewer = id;
            }
            return viewer.has_value();
          },
          20s);
      ASSERT_TRUE(viewer) << "no viewer at " << where;
      wait_dom_in("screenshot-viewer", "img", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
      wait_dom_in("screenshot-viewer", "html", [&](const Json& v) { return v["theme"] == theme; });
      settle("screenshot-viewer", 300ms);
      if (auto list = wcag_violations("screenshot-viewer"); !list.empty()) found["viewer " + where] = std::move(list);
      // The viewer's bar shows under the pointer.
      const auto info = x11_->info(*viewer);
      ASSERT_TRUE(info);
      move_pointer(info->x + info->width / 2, info->y + info->height / 2);
      settle("screenshot-viewer", 300ms);
      EXPECT_TRUE(x11_->save_png(*viewer, folder / ("screenshot-viewer-" + where + ".png")));
      // Escape closes it: the next pin is a viewer of its own.
      x11_->focus(*viewer);
      (void)run("xdotool", {"key", "Escape"});
      EXPECT_TRUE(x11_->wait_viewable(*viewer, false, 10000)) << "the viewer stayed at " << where;
    }
  }
  for (const auto& [where, list] : found) {
    std::string text;
    for (const auto& line : list) text += "\n  " + line;
    ADD_FAILURE() << where << " breaks " << list.size() << " rule checks:" << text;
  }
}

}  // namespace
