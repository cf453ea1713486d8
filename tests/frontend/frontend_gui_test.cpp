// The real program with the test bundle on a display of its own (openbox,
// a compositor, a window of one known colour), used as a user would: real
// clicks and keys through xdotool, the page read back through the probe
// runner, the tray through a watcher on the private bus. Screenshots of home
// and settings in both languages and both themes go to <build>/artifacts/.
#include "gui_fixture.h"
#include "image_codec/png.h"
#include "support/xclip.h"
#include "tray_watcher.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

std::vector<std::string> labels_of(const std::vector<test_support::TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) out.push_back(entry.label);
  return out;
}

// Home and settings in both languages and themes; switching to English
// reaches the tray.
TEST_F(FrontendGui, LanguagesAndThemesWithScreenshotsAndTheTrayInStep) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  fs::create_directories(kArtifacts);
  for (const char* lang : {"zh", "en"}) {
    open_settings("general");
    click(std::string("[data-probe=language] [data-value=") + lang + "]");
    wait_dom("html", [&](const Json& v) { return v["lang"] == (std::string(lang) == "zh" ? "zh-CN" : "en"); });
    for (const char* theme : {"light", "dark"}) {
      open_settings("general");
      click(std::string("[data-probe=theme] [data-value=") + theme + "]");
      wait_dom("html", [&](const Json& v) { return v["theme"] == theme; });
      settle("main", 300ms);
      const std::string suffix = std::string(lang) + "-" + theme + ".png";
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("settings-" + suffix)));
      click("[data-probe=nav-home]");
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("home-" + suffix)));
    }
  }
  // English was picked last: the tray menu reads English.
  std::vector<std::string> labels;
  test_support::eventually(
      [&] {
        auto menu = (*watcher)->menu(*item);
        if (menu) labels = labels_of(*menu);
        return !labels.empty() && labels.front() == "Show PlovArix";
      },
      5s);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show PlovArix", "Clipboard history: not recording", "Start at login",
                                              "Take a screenshot", "Quit PlovArix"}));
}

TEST_F(FrontendGui, ANewOutputFolderChosenInTheDialogBecomesTheOutputRoot) {
  start();
  const fs::path chosen = fs::path(home_.path()) / "Chosen Output";
  fs::create_directories(chosen);
  EXPECT_EQ(call("main", "get_output_root")["value"], nullptr);
  open_settings("output");
  // The section settles (its folder shown) before the button is clicked.
  wait_dom("[data-probe=output-root]", [](const Json& v) { return v["text"].is_string() && v["text"] != ""; });
  // The folder dialog is the top level that appears after the click: main's
  // frame and shadow are there before it. A click lost on a busy machine is
  // made again.
  const auto before = top_levels();
  std::optional<std::uint64_t> dialog;
  for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
    click("[data-probe=output-choose]");
    dialog = wait_new_top_level(before, 200);
  }
  ASSERT_TRUE(dialog) << "no folder dialog";
  EXPECT_TRUE(choose_in_chooser(*dialog, chosen.string() + "/"));
  Json root;
  test_support::eventually(
      [&] {
        root = call("main", "get_output_root")["value"];
        return root.is_string();
      },
      20s);
  EXPECT_EQ(root, fs::canonical(chosen).string());
  wait_dom("[data-probe=output-root]", [&](const Json& v) { return v["text"] == fs::canonical(chosen).string(); });
}

TEST_F(FrontendGui, StartWithTheSessionWritesTheEntryAndShowsTheChangedState) {
  start();
  open_settings("startup");
  auto before = wait_dom("[data-probe=autostart]", [](const Json& v) { return v["disabled"] == false; });
  EXPECT_EQ(before["checked"], false);
  click("[data-probe=autostart]");
  const fs::path entry = fs::path(home_.path()) / "config/autostart";
  const bool written = test_support::eventually(
      [&] {
        std::error_code ec;
        return fs::is_directory(entry, ec) && !fs::is_empty(entry, ec);
      },
      5s);
  EXPECT_TRUE(written) << "no autostart entry under " << entry;
  wait_dom("[data-probe=autostart]", [](const Json& v) { return v["checked"] == true; });
  wait_dom("[data-probe=autostart-state]", [](const Json& v) { return v["text"] == "开"; });
}

TEST_F(FrontendGui, AShortcutHeldByAnotherProgramShowsTheConflict) {
  auto holder = test_support::hold_key_grab(PLOVARIX_GRAB_CLIENT, display_->environment(), {"F7", "alt"});
  ASSERT_TRUE(holder) << holder.error();
  start();
  open_settings("shortcuts");
  wait_dom("[data-probe=picker-shortcut]", [](const Json& v) { return v["value"] == "Ctrl+Shift+C"; });
  click("[data-probe=picker-shortcut]");
  keys({"key", "End"});
  keys({"key", "--repeat", "20", "BackSpace"});
  keys({"type", "--delay", "30", "Alt+F7"});
  keys({"key", "Return"});
  auto message = wait_dom("[data-probe=shortcut-message]", [](const Json& v) { return !v["text"].get<std::string>().empty(); });
  EXPECT_NE(message["text"].get<std::string>().find("Alt+F7 已被其他程序或 PlovArix 占用"), std::string::npos) << message.dump();
  EXPECT_TRUE(dom("main", "[data-probe=shortcut-insist]").is_object());
  // Nothing was stored: the picker keeps its own key.
  EXPECT_EQ(call("main", "get_screen_picker_shortcut")["value"]["value"], "Ctrl+Shift+C");
}

TEST_F(FrontendGui, TheOverlayPicksThePixelUnderTheCrosshairForMain) {
  start();
  click("[data-probe=nav-tool-color-picker]");
  click("[data-probe=colour-pick]");
  auto overlay = x11_->wait_for_window(kOverlayTitle, true, 20000);
  ASSERT_TRUE(overlay) << "no overlay";
  // The overlay's page is up once it samples.
  Json hex;
  test_support::eventually(
      [&] {
        hex = dom("screen-picker", "[data-probe=overlay-hex]");
        return hex.is_object() && hex["text"] != "—";
      },
      40s);
  ASSERT_TRUE(hex.is_object());
  // A point of the known colour's window, beside main.
  keys({"mousemove", "--sync", "1800", "300", "click", "1"});
  wait_dom("[data-probe=colour-hex]", [](const Json& v) { return v["text"] == kRootColour; });
  // Escape ends the picking: the overlay goes and main comes back.
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*overlay, false, 10000));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000));
  EXPECT_EQ(dom("main", "[data-probe=colour-hex]")["text"], kRootColour);
}

TEST_F(FrontendGui, CloseHidesMainTheTrayBringsItBackAndARefusedQuitKeepsRunning) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  click("[data-probe=window-close]");
  ASSERT_TRUE(x11_->wait_viewable(main_, false, 10000)) << "the close button did not hide main";
  EXPECT_TRUE(app_->alive());
  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 5u);
  ASSERT_TRUE((*watcher)->click(*item, menu->front().id));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000));

  // A tool that must not lose work answers the quit with false. Quit is
  // asked with main hidden: the refusal brings main back, which shows the
  // answer has been handled.
  EXPECT_EQ(probe("main", Json::array({{{"quitAnswer", false}}})).size(), 1u);
  x11_->request_close(main_);
  ASSERT_TRUE(x11_->wait_viewable(main_, false, 10000));
  ASSERT_TRUE((*watcher)->click(*item, menu->back().id));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000)) << "the refused quit did not bring main back";
  EXPECT_TRUE(app_->alive()) << "the program quit although the page said no";
}

std::optional<image_codec::DecodedImage> decoded(std::string_view png) {
  auto image = image_codec::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), {});
  if (!image || image->depth != 8) return std::nullopt;
  return std::move(*image);
}

// The RGB of each pixel, whatever the channel layout.
std::vector<std::uint8_t> rgb_of(const image_codec::DecodedImage& image) {
  const unsigned n = image.channels();
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + n <= image.pixels.size(); i += n) {
    out.insert(out.end(), {image.pixels[i], image.pixels[i + (n >= 3 ? 1 : 0)], image.pixels[i + (n >= 3 ? 2 : 0)]});
  }
  return out;
}

// The capture editor over the desktop: the shortcut opens it, a dragged
// selection copied is exactly those pixels on the clipboard, pin opens a
// viewer of the selection's size, save writes a PNG under "Screenshots" and
// shows the toast, Escape ends the session.
TEST_F(FrontendGui, TheCaptureEditorCopiesPinsAndSavesTheSelection) {
  start();
  const int left = 1500, top = 150, width = 300, height = 200;
  const fs::path before = fs::path(home_.path()) / "before.png";
  ASSERT_TRUE(x11_->save_png(x11_->root(), before));

  // Opens the editor (the shortcut may be grabbed a moment after main shows)
  // and drags a selection; answers the editor's window.
  auto open_and_select = [&]() -> std::optional<std::uint64_t> {
    for (int i = 0; i < 20; ++i) {
      keys({"key", "alt+q"});
      if (auto editor = wait_capture_editor()) {
        drag_selection(left, top, width, height);
        return editor;
      }
    }
    return std::nullopt;
  };
  auto press = [&](std::uint64_t editor, const std::string& selector) { press_in_editor(editor, selector); };

  // Copy.
  auto editor = open_and_select();
  ASSERT_TRUE(editor) << "no capture editor";
  press(*editor, "[data-action=copy]");
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  base::Result<std::string> png = base::fail("none");
  test_support::eventually([&] { return bool(png = test_support::xclip_paste(display_->display(), "image/png")); }, 5s);
  ASSERT_TRUE(png) << png.error();
  auto copied = decoded(*png);
  auto screen = decoded(test_support::read_text(before));
  ASSERT_TRUE(copied && screen);
  ASSERT_EQ(copied->width, unsigned(width));
  ASSERT_EQ(copied->height, unsigned(height));
  const auto screen_rgb = rgb_of(*screen);
  std::vector<std::uint8_t> expected;
  for (int y = top; y < top + height; ++y) {
    const auto row = screen_rgb.begin() + (std::size_t(y) * screen->width + left) * 3;
    expected.insert(expected.end(), row, row + width * 3);
  }
  EXPECT_TRUE(rgb_of(*copied) == expected) << "the copy is not the selected pixels";

  // Pin: a viewer of the selection's size; with marks first, for the artifacts.
  editor = open_and_select();
  ASSERT_TRUE(editor);
  press(*editor, "[data-tool=rect]");
  keys({"mousemove", "--sync", std::to_string(left + 20), std::to_string(top + 20), "mousedown", "1", "mousemove",
        std::to_string(left + 90), std::to_string(top + 60), "mousemove", std::to_string(left + 160),
        std::to_string(top + 110), "mouseup", "1"});
  press(*editor, "[data-tool=step]");
  keys({"mousemove", "--sync", std::to_string(left + 220), std::to_string(top + 150), "click", "1"});
  settle("screenshot-capture", 300ms);
  EXPECT_TRUE(x11_->save_png(x11_->root(), kArtifacts / "capture-editor.png"));
  press(*editor, "[data-action=pin]");
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  Json picture;
  test_support::eventually(
      [&] {
        picture = dom("screenshot-viewer", "img");
        return picture.is_object() && picture["rect"]["width"].get<double>() > 0;
      },
      20s);
  ASSERT_TRUE(picture.is_object()) << "no viewer";
  const double ratio = picture["devicePixelRatio"].get<double>();
  EXPECT_EQ(picture["rect"]["width"].get<double>() * ratio, width);
  EXPECT_EQ(picture["rect"]["height"].get<double>() * ratio, height);
  for (auto id : viewable_screenshot_windows()) {
    if (auto info = x11_->info(id); info && info->width < 1900 && info->height > 100) {
      EXPECT_TRUE(x11_->save_png(id, kArtifacts / "screenshot-viewer.png"));
    }
  }

  // Save: a PNG under the output root's "Screenshots", and the toast.
  editor = open_and_select();
  ASSERT_TRUE(editor);
  press(*editor, "[data-action=save]");
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  const auto saved = saved_screenshots(1);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".png");
  auto written = decoded(test_support::read_text(saved[0]));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->width, unsigned(width));
  const bool toast = test_support::eventually(
      [&] {
        for (auto id : viewable_screenshot_windows()) {
          if (auto info = x11_->info(id); info && info->height <= 100) return true;
        }
        return false;
      },
      3s);
  EXPECT_TRUE(toast) << "no toast after the save";

  // Escape: the editor goes and the session ends.
  editor = open_and_select();
  ASSERT_TRUE(editor);
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  EXPECT_TRUE(app_->alive());
}

// With global shortcuts off nothing answers Alt+Q, yet the tray's item and
// the screenshot settings each start a capture; the first capture builds the
// capture window, which does not exist (nor its web process) before it.
TEST_F(FrontendGui, TheTrayAndTheSettingsTakeAScreenshotWithShortcutsOff) {
  fs::create_directories(home_.product_data());
  test_support::write_text(home_.product_data() / "global-shortcuts.json", "false");
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  auto preferences = call("main", "quick_screenshot", {{"request", {{"action", "preferences"}}}});
  EXPECT_EQ(preferences["value"]["registered"], nullptr) << preferences;

  // Not made at start: no screenshot window before any capture.
  EXPECT_TRUE(x11_->windows_titled("PlovArix Screenshot").empty()) << "a screenshot window was made before any capture";

  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 5u);
  EXPECT_EQ((*menu)[3].label, "截图");
  ASSERT_TRUE((*watcher)->click(*item, (*menu)[3].id));
  auto editor = wait_capture_editor(100);
  ASSERT_TRUE(editor) << "the tray's item opened no capture editor";
  drag_selection(1500, 150, 200, 100);
  press_in_editor(*editor, "[data-action=save]");
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  auto saved = saved_screenshots(1);
  ASSERT_EQ(saved.size(), 1u);
  auto written = decoded(test_support::read_text(saved[0]));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->width, 200u);
  EXPECT_EQ(written->height, 100u);

  open_settings("screenshot");
  // The saved shortcut is idle because shortcuts are off, not because it is taken.
  wait_dom("[data-probe=screenshot-shortcut-status]", [](const Json& v) { return v["text"] == "已保存；开启全局快捷键后生效。"; });
  click("[data-probe=screenshot-start]");
  editor = wait_capture_editor(100);
  ASSERT_TRUE(editor) << "the settings' button opened no capture editor";
  base::ignore_result(x11_->save_png(x11_->root(), kArtifacts / "capture-from-settings.png"),
                      "a picture for debugging; the test does not depend on it");
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  EXPECT_TRUE(app_->alive());
}

// The history bubble over a recording clipboard: three texts and an image
// copied by another program appear at the top of the panel, newest first,
// in light and dark.
TEST_F(FrontendGui, CopiesOfAnotherProgramAppearInTheHistoryPanel) {
  fs::create_directories(home_.product_data());
  test_support::write_text(home_.product_data() / "quick-screenshot.json", R"({"shortcut":"Alt+Q","history":true})");
  start();
  std::optional<std::uint64_t> bubble;
  test_support::eventually(
      [&] {
        for (auto id : viewable_screenshot_windows()) {
          if (auto info = x11_->info(id); info && info->width < 200) bubble = id;
        }
        return bubble.has_value();
      },
      10s);
  ASSERT_TRUE(bubble) << "no bubble";
  auto started = call("main", "clipboard_history", {{"request", {{"action", "start"}}}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  // Each copy is in the history before the next one is made.
  auto recorded = [&] {
    Json answer = call("main", "clipboard_history", {{"request", {{"action", "list"}, {"query", Json::object()}}}});
    return answer["value"]["items"].is_array() ? answer["value"]["items"] : Json::array();
  };
  for (const char* text : {"first copy", "second copy", "third copy"}) {
    ASSERT_TRUE(test_support::xclip_copy(display_->display(), text));
    ASSERT_TRUE(test_support::eventually([&] {
      Json items = recorded();
      return !items.empty() && items[0]["preview"] == text;
    })) << text << " was not recorded";
  }
  const fs::path image = fs::path(home_.path()) / "copied.png";
  ASSERT_NE(run("convert", {"-size", "24x16", "xc:#ff8000", image.string()}), "failed");
  ASSERT_NE(run("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", image.string()}), "failed");
  ASSERT_TRUE(test_support::eventually([&] { return recorded().size() == 4; })) << "the image was not recorded";

  auto info = x11_->info(*bubble);
  keys({"mousemove", "--sync", std::to_string(info->x + 48), std::to_string(info->y + 48), "click", "1"});
  // The preview texts of the first four rows of a list, once there are four.
  auto first_four = [&](const std::string& role, const std::string& row) {
    std::vector<std::string> texts;
    test_support::eventually(
        [&] {
          texts.clear();
          for (int n = 1; n <= 4; ++n) {
            Json found = dom(role, row + ":nth-child(" + std::to_string(n) + ") .preview");
            if (found.is_object()) texts.push_back(found["text"].get<std::string>());
          }
          return texts.size() >= 4;
        },
        40s);
    return texts;
  };
  const auto rows = first_four("screenshot-history", "[data-row]");
  if (rows.size() != 4u)
    base::ignore_result(x11_->save_png(x11_->root(), kArtifacts / "history-panel-failed.png"),
                        "a picture for debugging; the test does not depend on it");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[0].find("24 × 16"), std::string::npos) << rows[0];
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()),
            (std::vector<std::string>{"third copy", "second copy", "first copy"}));

  for (const char* mode : {"light", "dark"}) {
    Json context{{"theme", mode}, {"appearance", {{"mode", mode}}}, {"lang", "zh"}, {"provider", nullptr}, {"vision", nullptr}};
    call("main", "quick_screenshot", {{"request", {{"action", "context"}, {"context", context}}}});
    test_support::eventually([&] { return dom("screenshot-history", "html")["theme"] == mode; }, 5s);
    settle("screenshot-history", 300ms);
    EXPECT_TRUE(x11_->save_png(*bubble, kArtifacts / (std::string("history-panel-") + mode + ".png")));
  }

  // The same entries, in the same order, in the clipboard tool of main.
  click("[data-probe=nav-tool-clipboard-history]");
  EXPECT_EQ(first_four("main", "[data-entry]"), rows);
  for (const char* theme : {"light", "dark"}) {
    open_settings("general");
    click(std::string("[data-probe=theme] [data-value=") + theme + "]");
    click("[data-probe=nav-tool-clipboard-history]");
    wait_dom("[data-probe=clipboard-list]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("clipboard-tool-") + theme + ".png")));
  }

  // What the page changes, as the command lists it afterwards.
  auto list = [&](Json query) {
    Json answer = call("main", "clipboard_history", {{"request", {{"action", "list"}, {"query", std::move(query)}}}});
    std::vector<std::string> previews;
    for (const auto& item : answer["value"]["items"]) previews.push_back(item["preview"].get<std::string>());
    return previews;
  };
  click("[data-entry]:nth-child(2) [data-probe=entry-favorite]");
  EXPECT_EQ(list({{"favorites", true}}), std::vector<std::string>{"third copy"});

  click("[data-entry]:nth-child(3) .main");
  click("[data-probe=clipboard-note]");
  keys({"type", "--delay", "20", "kept"});
  click("[data-probe=clipboard-save-note]");
  Json noted = call("main", "clipboard_history", {{"request", {{"action", "list"}, {"query", {{"search", "second"}}}}}});
  EXPECT_EQ(noted["value"]["items"][0]["note"], "kept");

  click("[data-probe=clipboard-phrase-add]");
  click("[data-probe=clipboard-delete]");
  EXPECT_EQ(list(Json::object()).size(), 3u);

  click("[data-probe=clipboard-ordered]");
  const auto before = list({{"ordered", true}});
  click("[data-entry]:nth-child(1) [data-probe=entry-down]");
  auto after = list({{"ordered", true}});
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[1], before[0]);

  click("[data-probe=clipboard-tab-phrases]");
  click("li:nth-child(1) [data-probe=phrase-copy]");
  std::string pasted;
  test_support::eventually(
      [&] {
        pasted = test_support::xclip_paste(display_->display(), "UTF8_STRING").value_or("");
        return pasted == "second copy";
      },
      3s);
  EXPECT_EQ(pasted, "second copy");
}

// The clipboard tool over a history whose key is lost: the status bar says
// why and offers setting the history aside, which a confirmed click does;
// in the fresh history the phrase editor works on the whole phrase, so a
// long phrase renamed keeps every character of its text and note.
TEST_F(FrontendGui, TheClipboardToolSetsALostHistoryAsideAndRenamesWholePhrases) {
  // Sealed settings, but neither a key file nor a backup of the key.
  const fs::path history = home_.state_home() / "com.plovarix.desktop" / "clipboard-history";
  fs::create_directories(history);
  ASSERT_NE(run("sqlite3", {(history / "history.sqlite").string(),
                            "CREATE TABLE config (id INTEGER PRIMARY KEY CHECK(id=1), value BLOB NOT NULL);"
                            "INSERT INTO config VALUES(1, randomblob(64));"}),
            "failed");
  start();
  click("[data-probe=nav-tool-clipboard-history]");
  Json why = wait_dom("[data-probe=clipboard-status-error]", [](const Json& v) { return v["text"] != ""; });
  // The key-missing message, not the area's general one.
  const std::string said = why["text"].get<std::string>();
  EXPECT_TRUE(said.find("key") != std::string::npos || said.find("密钥") != std::string::npos) << said;
  EXPECT_EQ(dom("main", "[data-probe=clipboard-start]"), nullptr);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "clipboard-tool-lost-key.png"));

  const auto before = top_levels();
  click("[data-probe=clipboard-set-aside]");
  const auto question = wait_new_top_level(before, 100);
  ASSERT_TRUE(question) << "no question before the set-aside";
  bool answered = false;
  for (int attempt = 1; attempt <= 3 && !answered; ++attempt) {
    x11_->focus(*question);
    (void)run("xdotool", {"windowactivate", "--sync", std::to_string(*question)});
    test_support::eventually([&] { return x11_->focused_top_level() == *question; }, 3s);
    // GTK's question shows no sign of taking keys once focused: a loaded machine gets longer each try.
    std::this_thread::sleep_for(attempt * 200ms);
    keys({"key", "Return"});
    answered = x11_->wait_viewable(*question, false, 3000);
  }
  ASSERT_TRUE(answered);
  wait_dom("[data-probe=clipboard-start]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
  // The new history beside the old one kept aside.
  std::vector<std::string> siblings;
  for (const auto& entry : fs::directory_iterator(history.parent_path())) {
    if (entry.path().filename().string().starts_with("clipboard-history"))
      siblings.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(siblings.size(), 2u);
  EXPECT_TRUE(std::any_of(siblings.begin(), siblings.end(),
                          [](const std::string& name) { return name.starts_with("clipboard-history-preserved-"); }));

  std::string text;
  for (int i = 0; text.size() < 1620; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(1620);
  const std::string note(300, 'n');
  Json saved = call("main", "clipboard_history",
                    {{"request", {{"action", "phraseSave"}, {"title", "Letter"}, {"text", text}, {"note", note}}}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const auto id = saved["value"]["id"];
  click("[data-probe=clipboard-tab-phrases]");
  click("[data-probe=phrase-open]");
  wait_dom("[data-probe=phrase-text]", [&](const Json& v) { return v["value"] == text; });
  click("[data-probe=phrase-title]");
  keys({"key", "ctrl+a"});
  keys({"type", "--delay", "20", "Renamed"});
  click("[data-probe=phrase-save]");
  Json detail;
  test_support::eventually(
      [&] {
        detail = call("main", "clipboard_history", {{"request", {{"action", "phraseDetail"}, {"id", id}}}})["value"];
        return detail.is_object() && detail["title"] == "Renamed";
      },
      20s);
  EXPECT_EQ(detail["title"], "Renamed");
  EXPECT_EQ(detail["text"], text);
  EXPECT_EQ(detail["note"], note);
}

}  // namespace
