// The program on a Wayland desktop with no X server at all (headless sway):
// it starts without a complaint, captures the compositor's pixels into the
// capture editor, records the clipboard as wl-copy sets it, and takes a
// capture asked for by a later launch ("--capture"). Screenshots of the pages
// go under <build>/artifacts/screenshots/wayland/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image_codec/image.h"
#include "image_codec/png.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/gui_suite.h"
#include "support/png_builder.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

constexpr char kBackground[] = "#3366cc";
const fs::path kShots = fs::path(PLOVARIX_BINARY_DIR) / "artifacts" / "screenshots" / "wayland";

class WaylandDesktopGui : public test_support::GuiSuite {
 protected:
  static void SetUpTestSuite() {
    start_display({.display = {.width = 1280, .height = 720}, .root_colour = kBackground, .wayland = true});
  }
  static void TearDownTestSuite() { stop_display(); }

  void SetUp() override {
    GuiSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=page-home]").is_object(); }, 60s))
        << "the home page never showed";
  }
  void TearDown() override {
    auto finished = finish_program();
    // Our own log's warnings, besides GLib's complaints (checked by the
    // suite). The probe runner's look for its next request file, which is not
    // there most of the time, is the test bundle's own.
    if (finished) {
      for (const auto& line : finished->lines) {
        if (line.find("command read_file_bytes failed") != std::string::npos) continue;
        EXPECT_EQ(line.find("][WARN]["), std::string::npos) << line;
      }
    }
  }

  Json screenshot(const std::string& role, Json request) {
    return call(role, "quick_screenshot", {{"request", std::move(request)}}, 30s);
  }
  Json clipboard(Json request) { return call("main", "clipboard_history", {{"request", std::move(request)}}, 30s); }

  // The whole output as grim sees it, kept as an artifact.
  image_codec::DecodedImage save_screen(const std::string& name) {
    fs::create_directories(kShots);
    const fs::path file = kShots / name;
    EXPECT_NE(run("grim", {file.string()}), "failed");
    const std::string bytes = test_support::read_text(file.string());
    auto image = image_codec::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                         image_codec::DecodeLimits{});
    EXPECT_TRUE(image) << name;
    return image ? image_codec::to_rgba8(std::move(*image)) : image_codec::DecodedImage{};
  }

  // Waits until the capture page has its session, and reports it ready.
  Json open_capture() {
    Json boot;
    const bool booted = test_support::eventually(
        [&] {
          boot = screenshot("screenshot-capture", {{"action", "boot"}, {"binary", true}});
          return boot.contains("value") && boot["value"].contains("session");
        },
        30s);
    EXPECT_TRUE(booted) << boot;
    if (!booted) return Json();
    Json ready = screenshot("screenshot-capture", {{"action", "ready"}, {"session", boot["value"]["session"]}});
    EXPECT_TRUE(ready.contains("value")) << ready;
    return boot["value"];
  }

  std::size_t history_count(const std::string& kind) {
    Json page = clipboard({{"action", "list"}, {"query", Json::object()}});
    std::size_t n = 0;
    if (!page.contains("value")) return 0;
    for (const auto& item : page["value"]["items"]) {
      if (item["kind"] == kind) ++n;
    }
    return n;
  }
};

TEST_F(WaylandDesktopGui, TheHomePageShowsOnTheCompositor) {
  settle("main");
  auto screen = save_screen("home.png");
  ASSERT_EQ(screen.width, 1280u);
  // The main window covers part of the output; the background shows elsewhere.
  std::size_t background = 0;
  for (std::size_t i = 0; i + 3 < screen.pixels.size(); i += 4) {
    if (screen.pixels[i] == 0x33 && screen.pixels[i + 1] == 0x66 && screen.pixels[i + 2] == 0xcc) ++background;
  }
  EXPECT_LT(background, std::size_t{1280} * 720) << "no window on the output";
  // Our pages draw their own title bar: the compositor was told so and draws none.
  const std::string tree = wayland_->window_tree();
  ASSERT_NE(tree, "failed");
  EXPECT_NE(tree.find("\"border\": \"csd\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("\"border\": \"normal\""), std::string::npos) << tree;
  // The corner radius applies without an X11 window.
  Json radius = call("main", "set_window_corner_radius", {{"radius", 12}, {"shadow", true}});
  EXPECT_TRUE(radius.contains("value")) << radius;
}

TEST_F(WaylandDesktopGui, ACaptureHoldsTheCompositorsPixels) {
  Json started = screenshot("main", {{"action", "start"}});
  ASSERT_TRUE(started.contains("value")) << started;
  Json session = open_capture();
  ASSERT_TRUE(session.contains("session"));
  ASSERT_TRUE(session.contains("desktop")) << session;
  EXPECT_EQ(session["desktop"]["bounds"], (Json{{"height", 720}, {"width", 1280}, {"x", 0}, {"y", 0}}));
  EXPECT_EQ(session["desktop"]["windows"], Json::array());
  settle("screenshot-capture");
  auto editor = save_screen("capture-editor.png");
  ASSERT_EQ(editor.width, 1280u);
  ASSERT_EQ(editor.height, 720u);
  // The editor covers the output with the frozen picture (dimmed outside a
  // selection); the main window, which a capture leaves in place, is not at
  // the corners, which show the background's hue.
  for (auto [x, y] : {std::pair{5u, 5u}, {1274u, 5u}, {5u, 714u}, {1274u, 714u}}) {
    const std::uint8_t* p = editor.pixels.data() + (std::size_t{y} * editor.width + x) * 4;
    EXPECT_GT(p[2], p[0]) << x << "," << y;  // blue over red, as #3366cc
    EXPECT_GT(p[2], p[1]) << x << "," << y;
  }
  Json cancelled = screenshot("screenshot-capture", {{"action", "cancel"}, {"session", session["session"]}});
  EXPECT_TRUE(cancelled.contains("value")) << cancelled;
}

// The colour picker of the real program reads the compositor's output and
// opens and closes its overlay with no X11 screen to place it on.
TEST_F(WaylandDesktopGui, TheColourPickerReadsTheOutputAndOpensItsOverlay) {
  Json bounds = call("main", "screen_picker_bounds");
  ASSERT_TRUE(bounds.contains("value")) << bounds;
  EXPECT_EQ(bounds["value"], (Json{{"height", 720}, {"width", 1280}, {"x", 0}, {"y", 0}}));
  Json sample = call("main", "screen_color_sample", {{"x", 3}, {"y", 3}});
  ASSERT_TRUE(sample.contains("value")) << sample;
  EXPECT_EQ(sample["value"]["hex"], "#3366CC");
  Json opened = call("main", "open_screen_color_picker");
  ASSERT_TRUE(opened.contains("value")) << opened;
  settle("main");
  Json closed = call("main", "close_screen_color_picker");
  EXPECT_TRUE(closed.contains("value")) << closed;
}

TEST_F(WaylandDesktopGui, TheClipboardHistoryRecordsWhatWlCopySets) {
  Json started = clipboard({{"action", "start"}});
  ASSERT_TRUE(started.contains("value")) << started;
  for (int i = 1; i <= 5; ++i) {
    // wl-copy stays behind to serve its text: its output goes elsewhere, so
    // that the run ends when the command does.
    ASSERT_NE(run("sh", {"-c", "wl-copy 'copied text " + std::to_string(i) + "' >/dev/null 2>&1"}), "failed");
    ASSERT_TRUE(test_support::eventually([&] { return history_count("text") == std::size_t(i); }, 20s))
        << "text " << i << " was not recorded";
  }
  test_support::TempDir folder("wayland-image");
  const fs::path picture = folder.path() / "red.png";
  ASSERT_NE(run("convert", {"-size", "40x30", "xc:#e02020", picture.string()}), "failed");
  ASSERT_NE(run("sh", {"-c", "wl-copy --type image/png < '" + picture.string() + "' >/dev/null 2>&1"}), "failed");
  ASSERT_TRUE(test_support::eventually([&] { return history_count("image") == 1; }, 20s)) << "no image recorded";
  EXPECT_EQ(history_count("text"), 5u);
  Json page = clipboard({{"action", "list"}, {"query", Json::object()}});
  bool found = false;
  for (const auto& item : page["value"]["items"]) {
    if (item["kind"] == "image") {
      EXPECT_EQ(item["width"], 40);
      EXPECT_EQ(item["height"], 30);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(WaylandDesktopGui, ALaterLaunchWithCaptureOpensACaptureHere) {
  EXPECT_EQ(launch_again({"--capture"}), 0);
  Json session = open_capture();
  ASSERT_TRUE(session.contains("session")) << "no capture opened";
  Json cancelled = screenshot("screenshot-capture", {{"action", "cancel"}, {"session", session["session"]}});
  EXPECT_TRUE(cancelled.contains("value")) << cancelled;
}

// The other two command lines a desktop's keyboard settings bind: the running
// program shows the page each one names.
TEST_F(WaylandDesktopGui, ALaterLaunchWithClipboardOrSearchShowsThatPage) {
  ASSERT_FALSE(dom("main", "[data-probe=clipboard-tool]").is_object());
  EXPECT_EQ(launch_again({"--clipboard"}), 0);
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=clipboard-tool]").is_object(); }, 20s))
      << "--clipboard showed no clipboard history";
  EXPECT_EQ(launch_again({"--search"}), 0);
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=file-search-tool]").is_object(); }, 20s))
      << "--search showed no file search";
}

TEST_F(WaylandDesktopGui, AFirstStartWithCaptureOpensACapture) {
  ASSERT_NO_FATAL_FAILURE(start_program({"--capture"}));
  Json session = open_capture();
  ASSERT_TRUE(session.contains("session")) << "no capture opened";
  Json cancelled = screenshot("screenshot-capture", {{"action", "cancel"}, {"session", session["session"]}});
  EXPECT_TRUE(cancelled.contains("value")) << cancelled;
}

// Sway lets programs take no keys and no portal offers its shortcuts: the
// shortcut page lists the command lines to bind in the desktop's settings, in
// both languages and both themes.
TEST_F(WaylandDesktopGui, TheShortcutPageListsTheCommandLinesToBind) {
  Json facilities = call("main", "desktop_session_facilities");
  ASSERT_TRUE(facilities.contains("value")) << facilities;
  EXPECT_EQ(facilities["value"]["session"], "wayland");
  EXPECT_EQ(facilities["value"]["screenCapture"], "screencopy");
  EXPECT_EQ(facilities["value"]["clipboard"], "data-control");
  EXPECT_EQ(facilities["value"]["globalShortcuts"], "command-line");
  const auto click = [&](const std::string& selector) {
    ASSERT_TRUE(test_support::eventually([&] { return dom("main", selector).is_object(); }, 20s)) << selector;
    Json done = probe("main", Json::array({{{"click", selector}}}));
    ASSERT_TRUE(done.is_array() && !done.empty() && done[0]["ok"] == true) << selector << " " << done;
  };
  const auto text_of = [&](const std::string& selector) {
    Json element;
    test_support::eventually(
        [&] {
          element = dom("main", selector);
          return element.is_object() && element["text"].is_string() && !element["text"].get<std::string>().empty();
        },
        20s);
    return element.is_object() && element["text"].is_string() ? element["text"].get<std::string>() : std::string();
  };
  for (const char* lang : {"zh", "en"}) {
    click("[data-probe=nav-settings]");
    click("[data-probe=settings-general]");
    click(std::string("[data-probe=language] [data-value=") + lang + "]");
    ASSERT_TRUE(test_support::eventually(
        [&] { return dom("main", "html")["lang"] == (std::string(lang) == "zh" ? "zh-CN" : "en"); }, 20s));
    for (const char* theme : {"light", "dark"}) {
      click("[data-probe=settings-general]");
      click(std::string("[data-probe=theme] [data-value=") + theme + "]");
      ASSERT_TRUE(test_support::eventually([&] { return dom("main", "html")["theme"] == theme; }, 20s));
      click("[data-probe=settings-shortcuts]");
      const std::string capture = text_of("[data-probe=desktop-keys-capture]");
      EXPECT_NE(capture.find(" --capture"), std::string::npos) << capture;
      EXPECT_NE(text_of("[data-probe=desktop-keys-clipboard]").find(" --clipboard"), std::string::npos);
      EXPECT_NE(text_of("[data-probe=desktop-keys-search]").find(" --search"), std::string::npos);
      const std::string help = text_of("[data-probe=desktop-keys]");
      EXPECT_NE(help.find(std::string(lang) == "zh" ? "键盘设置" : "keyboard settings"), std::string::npos) << help;
      settle("main", 300ms);
      save_screen(std::string("shortcuts-") + lang + "-" + theme + ".png");
    }
  }
}

}  // namespace
