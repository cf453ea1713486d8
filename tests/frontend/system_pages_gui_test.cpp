// The system settings panel over the test's own sound server and bus
// stand-ins, its display trials on a dummy Xorg, the launcher opened by its global shortcut, and the AI provider
// settings and the capture editor's AI extraction against the scripted
// provider on loopback; screenshots of the panel and the AI settings in both
// languages and themes.
#include "fixtures/ai_provider_server/ai_provider_server.h"
#include <regex>

#include "gui_fixture.h"
#include "support/bus_stand_ins.h"
#include "support/dummy_xorg.h"
#include "support/pulse_server.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
using test_support::MockService;
using test_support::PrivateBus;
using test_support::PulseServer;

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kOurInhibitor[] = "'PlovArix keep awake'";

class SystemPagesGui : public FrontendGui {
 protected:
  // The page in the given language and theme, through the general settings.
  void look(const std::string& lang, const std::string& theme) {
    open_settings("general");
    click("[data-probe=language] [data-value=" + lang + "]");
    wait_dom("html", [&](const Json& v) { return v["lang"] == (lang == "zh" ? "zh-CN" : "en"); });
    click("[data-probe=theme] [data-value=" + theme + "]");
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme; });
  }

  // Screenshots of a page in both languages and themes; `show` brings it up.
  void shoot(const std::string& name, const std::function<void()>& show) {
    const fs::path folder = kArtifacts / "screenshots";
    fs::create_directories(folder);
    for (const std::string lang : {"zh", "en"}) {
      for (const std::string theme : {"light", "dark"}) {
        look(lang, theme);
        show();
        settle("main", 200ms);
        const std::string file = name + "-" + lang + "-" + theme + ".png";
        EXPECT_TRUE(x11_->save_png(main_, folder / file)) << file;
      }
    }
  }

  std::string text_of(const std::string& selector) {
    Json v = dom("main", selector);
    return v.is_object() ? v["text"].get<std::string>() : std::string();
  }

  void clear_calls(const std::string& role) { (void)probe(role, Json::array({{{"calls", "clear"}}})); }

  // A press in the capture editor from elsewhere: a synced move to where the
  // pointer already is never ends, and buttons there take each other's place.
  void press_anew(std::uint64_t editor, const std::string& selector) {
    keys({"mousemove", "40", "40"});
    press_in_editor(editor, selector);
  }

  // The commands a page sent since its log was last cleared.
  Json calls_of(const std::string& role) {
    Json out = probe(role, Json::array({{{"calls", "read"}}}));
    return out.empty() ? Json::array() : out[0]["value"];
  }
};

TEST_F(SystemPagesGui, ThePanelSetsTheVolumeAndKeepsTheComputerAwake) {
  auto pulse = PulseServer::start({{.name = "plovarix_test_sink"}});
  ASSERT_TRUE(pulse) << pulse.error();
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error();
  auto logind = MockService::from_template(**bus, "logind", kLogin);
  ASSERT_TRUE(logind) << logind.error();
  auto upower = MockService::from_template(**bus, "upower", "org.freedesktop.UPower");
  ASSERT_TRUE(upower) << upower.error();
  auto profiles = MockService::from_template(**bus, "power_profiles_daemon", "net.hadess.PowerProfiles");
  ASSERT_TRUE(profiles) << profiles.error();
  home_.set("PULSE_SERVER", (*pulse)->address());
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  home_.set("GSETTINGS_BACKEND", "memory");
  ASSERT_NE((*pulse)->pactl({"set-sink-volume", "@DEFAULT_SINK@", "55%"}), "failed");

  start();
  click("[data-probe=nav-tool-system-settings]");
  wait_dom("[data-probe=ss-volume-value]", [](const Json& v) { return v["text"] == "55%"; });
  // A click near 30 on the slider, then its keys to the exact step.
  const Json slider = wait_dom("[data-probe=ss-volume]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
  const auto at = screen_point(slider, 0.3);
  ASSERT_TRUE(at);
  keys({"mousemove", "--sync", std::to_string(at->first), std::to_string(at->second), "click", "1"});
  for (int i = 0; i < 20; ++i) {
    settle("main", 150ms);
    const std::string shown = text_of("[data-probe=ss-volume-value]");
    const int now = std::atoi(shown.c_str());
    if (now == 30) break;
    keys({"key", now > 30 ? "Left" : "Right"});
  }
  EXPECT_TRUE(test_support::eventually(
      [&] { return (*pulse)->pactl({"get-sink-volume", "@DEFAULT_SINK@"}).find(" 30% ") != std::string::npos; }, 10s))
      << (*pulse)->pactl({"get-sink-volume", "@DEFAULT_SINK@"});

  // The daemon's three profiles under the page's own names.
  wait_dom("[data-probe=ss-plans]", [](const Json& v) { return v["text"].get<std::string>().find("平衡") != std::string::npos; });

  click("[data-probe=ss-awake-30]");
  click("[data-probe=ss-awake-start]");
  const Json left = wait_dom("[data-probe=ss-awake-left]", [](const Json& v) {
    const auto text = v["text"].get<std::string>();
    return text == "30:00" || text.starts_with("29:5");
  });
  EXPECT_TRUE(left.is_object());
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return (*bus)->call(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors")
                   .find(kOurInhibitor) != std::string::npos;
      },
      10s));

  shoot("tool-system-settings", [&] {
    click("[data-probe=nav-tool-system-settings]");
    wait_dom("[data-probe=ss-awake-left]", [](const Json&) { return true; });
  });
  click("[data-probe=nav-tool-system-settings]");
  click("[data-probe=ss-awake-stop]");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return (*bus)->call(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors")
                   .find(kOurInhibitor) == std::string::npos;
      },
      10s));
  finish_program();
}

// A system bus with nothing on it: keep-awake has no one to hold the
// inhibitor, and there is no power profiles daemon.
TEST_F(SystemPagesGui, ARefusedSettingIsNamedInItsBlockAndTheCurrentModeIsOffered) {
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error();
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  home_.set("GSETTINGS_BACKEND", "memory");
  start();
  click("[data-probe=nav-tool-system-settings]");
  click("[data-probe=ss-awake-start]");
  const Json refused = wait_dom("[data-probe=ss-refused-awake]", [](const Json& v) { return v.is_object(); });
  EXPECT_EQ(refused["text"], "保持唤醒：系统拒绝了更改。");
  EXPECT_TRUE(dom("main", "[data-probe=system-settings-message]").is_null());
  // The plan the hardware page names too.
  wait_dom("[data-probe=ss-plans] [aria-checked=true]", [](const Json& v) { return v["text"] == "平衡"; });

  // The display's mode is the one chosen, and it reads in full.
  const Json now = wait_dom(".display-row .pv-help", [](const Json& v) { return v.is_object(); });
  std::smatch size;
  const std::string shown = now["text"].get<std::string>();
  ASSERT_TRUE(std::regex_search(shown, size, std::regex(R"((\d+) × (\d+))"))) << shown;
  const Json select = dom("main", "[data-probe^=ss-size-]");
  EXPECT_EQ(select["value"], size[1].str() + "x" + size[2].str());
  // Room for "1920 × 1080" and the arrow: at least eleven characters wide.
  EXPECT_GE(select["rect"]["width"].get<double>(), 130) << select.dump();
  EXPECT_GE(dom("main", "[data-probe^=ss-rate-]")["rect"]["width"].get<double>(), 130);
  shoot("tool-system-settings-refused", [&] {
    click("[data-probe=nav-tool-system-settings]");
    click("[data-probe=ss-awake-start]");
    wait_dom("[data-probe=ss-refused-awake]", [](const Json& v) { return v.is_object(); });
  });
  finish_program();
}

// The hardware views on this machine in Chinese: the states the system
// reports in the page's words, no fault codes of another system, and the
// same plan as the settings page.
TEST_F(SystemPagesGui, TheHardwareViewsSpeakThePagesLanguage) {
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error();
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  start();
  click("[data-probe=nav-tool-hardware]");
  const std::set<std::string> english = {"OK", "Error", "Up", "Disconnected", "Healthy", "Unhealthy", "Unknown",
                                         "Unspecified", "Online", "Offline", "none active"};
  const auto look_at = [&](const std::string& view, const std::string& view_probe) {
    click("[data-probe=hardware-views] [data-value=" + view + "]");
    wait_dom("[data-probe=" + view_probe + "] section", [](const Json& v) { return v.is_object(); }, 100);
    settle("main", 100ms);
    const Json texts = probe("main", Json::array({{{"texts", true}}}))[0]["value"];
    for (const auto& t : texts) {
      const std::string text = t.is_object() ? t["text"].get<std::string>() : t.get<std::string>();
      EXPECT_FALSE(english.contains(text)) << view << ": " << text;
      EXPECT_EQ(text.find("代码"), std::string::npos) << view << ": " << text;
      for (const char* word : {"Virtual", "Unknown"}) EXPECT_EQ(text.find(word), std::string::npos) << view << ": " << text;
    }
    return texts;
  };
  look_at("mainboard", "hw-mainboard");
  look_at("storage", "hw-storage");
  look_at("devices", "hw-devices");
  look_at("cpu", "hw-cpu-view");
  const Json modules = dom("main", "[data-probe=hw-modules-empty]");
  if (modules.is_object() && ::geteuid() == 0) EXPECT_EQ(modules["text"], "固件没有列出内存条（虚拟机中很常见）。");
  if (modules.is_object() && ::geteuid() != 0) EXPECT_EQ(modules["text"], "读取内存条信息需要管理员权限。");
  look_at("power", "hw-power");
  EXPECT_EQ(wait_dom("[data-probe=hw-plan-plan]", [](const Json& v) { return v.is_object(); })["text"], "平衡");
  finish_program();
}

// Each of these pages left for another and opened again shows what it held:
// the RSA page its numbers, text and error (gone with the next keystroke),
// the clipboard tool its tab, the panel its keep-awake choice and refusal,
// the teleprompter its script and language, the hardware page its view
// without asking again, and brightness its screens at once.
TEST_F(SystemPagesGui, LeftAndOpenedAgainThePagesKeepWhatTheyHeld) {
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error();
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  home_.set("GSETTINGS_BACKEND", "memory");
  start();
  const auto away_and_back = [&](const std::string& tool) {
    open_tool(tool == "brightness" ? "rsa-text" : "brightness");
    open_tool(tool);
  };

  open_tool("rsa-text");
  type_into("[data-probe=rsa-n]", "not-a-modulus");
  type_into("[data-probe=rsa-input]", "kept text");
  click("[data-probe=rsa-run]");
  const Json refused = wait_dom("[data-probe=rsa-error]", [](const Json& v) { return v.is_object(); }, 100);
  away_and_back("rsa-text");
  EXPECT_EQ(dom("main", "[data-probe=rsa-n]")["value"], "not-a-modulus");
  EXPECT_EQ(dom("main", "[data-probe=rsa-input]")["value"], "kept text");
  EXPECT_EQ(dom("main", "[data-probe=rsa-error]")["text"], refused["text"]);
  // A new text: what was said about the last one goes.
  click("[data-probe=rsa-input]");
  keys({"type", "!"});
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=rsa-error]").is_null(); }, 5s));

  open_tool("clipboard-history");
  const auto selected_tab = [&] { return names("[data-probe=clipboard-tool] [role=tab][aria-selected=true]"); };
  click("[data-probe=clipboard-tab-phrases]");
  EXPECT_TRUE(test_support::eventually([&] { return selected_tab() == std::vector<std::string>{"clipboard-tab-phrases"}; }, 5s));
  away_and_back("clipboard-history");
  EXPECT_EQ(selected_tab(), std::vector<std::string>{"clipboard-tab-phrases"});

  open_tool("system-settings");
  click("[data-probe=ss-awake-60]");
  click("[data-probe=ss-awake-start]");
  const Json awake = wait_dom("[data-probe=ss-refused-awake]", [](const Json& v) { return v.is_object(); });
  away_and_back("system-settings");
  EXPECT_EQ(dom("main", "[data-probe=ss-refused-awake]")["text"], awake["text"]);
  EXPECT_EQ(dom("main", "[data-probe=ss-awake-60]")["ariaChecked"], "true");

  open_tool("teleprompter");
  type_into("[data-probe=teleprompter-input]", "Kept script");
  click("[data-probe=teleprompter-language] [data-value=en]");
  away_and_back("teleprompter");
  EXPECT_EQ(dom("main", "[data-probe=teleprompter-input]")["value"], "Kept script");
  EXPECT_EQ(dom("main", "[data-probe=teleprompter-language] [data-value=en]")["ariaChecked"], "true");

  open_tool("hardware");
  click("[data-probe=hardware-views] [data-value=storage]");
  wait_dom("[data-probe=hw-storage] section", [](const Json& v) { return v.is_object(); }, 100);
  clear_calls("main");
  away_and_back("hardware");
  wait_dom("[data-probe=hw-storage] section", [](const Json& v) { return v.is_object(); });
  EXPECT_EQ(dom("main", "[data-probe=hardware-views] [data-value=storage]")["ariaChecked"], "true");
  for (const auto& c : calls_of("main")) EXPECT_NE(c["command"], "get_storage_health_info") << c.dump();

  // Brightness shows the screens it found before at once, no loading line.
  open_tool("brightness");
  EXPECT_EQ(dom("main", "[data-probe=brightness]")["text"].get<std::string>().find("正在读取屏幕"), std::string::npos);

  shoot("kept-rsa", [&] { open_tool("rsa-text"); });
  finish_program();
}

TEST_F(SystemPagesGui, TheLauncherShortcutOpensTheLauncherThatOpensATool) {
  start();
  settle("main", 300ms);
  clear_calls("main");
  keys({"key", "ctrl+alt+shift+F6"});
  ASSERT_TRUE(wait_dom("[data-probe=launcher-field]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; })
                  .is_object());
  bool acked = false;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        for (const auto& c : calls_of("main")) {
          if (c["command"] == "launcher_settings" && c["args"]["request"]["action"] == "ack") acked = true;
        }
        return acked;
      },
      10s));
  const Json status = call("main", "launcher_settings", {{"request", {{"action", "status"}}}});
  EXPECT_EQ(status["value"]["pending"], false) << status.dump();
  keys({"type", "--delay", "40", "hash"});
  wait_dom("[data-probe=launcher-item-file-hash]", [](const Json&) { return true; });
  keys({"key", "Return"});
  EXPECT_TRUE(wait_dom("[data-probe=page-tool-file-hash]", [](const Json&) { return true; }).is_object());
  EXPECT_TRUE(dom("main", "[data-probe=launcher]").is_null());
  finish_program();
}

TEST_F(SystemPagesGui, TheProviderListsItsModelsAndTheEditorAsksAboutTheSelection) {
  ai_provider_test::AiProviderServer server;
  start();
  ASSERT_EQ(call("main", "store_ai_api_key", {{"apiKey", "sk-test-key"}}).value("error", Json()), Json());
  open_settings("ai-provider");
  click("[data-probe=ai-endpoint]");
  keys({"type", "--delay", "40", server.url("/v1")});
  wait_dom("[data-probe=ai-endpoint]", [&](const Json& v) { return v["value"] == server.url("/v1"); });
  // Plain HTTP to this machine needs the switch.
  wait_dom("[data-probe=ai-endpoint-problem]", [](const Json&) { return true; });
  click("[data-probe=ai-private-http]");
  server.script({{{"body", R"({"data":[{"id":"model-a"},{"id":"model-b"}]})"}}});
  click("[data-probe=ai-list-models]");
  wait_dom("[data-probe=ai-model]", [](const Json& v) { return v["value"] == "model-a" && v["text"].get<std::string>().find("model-b") != std::string::npos; });
  click("[data-probe=ai-provider-save]");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/v1/models");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer sk-test-key");
  shoot("settings-ai-provider", [&] { open_settings("ai-provider"); });
  // Back to Chinese: the editor's texts below are the Chinese ones.
  look("zh", "light");

  // A capture, its selection asked about.
  server.script({{{"body", R"({"choices":[{"message":{"content":"The text in the picture"},"finish_reason":"stop"}]})"}}});
  std::optional<std::uint64_t> editor;
  for (int i = 0; i < 20 && !editor; ++i) {
    keys({"key", "alt+q"});
    editor = wait_capture_editor();
  }
  ASSERT_TRUE(editor) << "no capture editor";
  drag_selection(200, 200, 300, 200);
  press_in_editor(*editor, "[data-action=ai]");
  press_anew(*editor, "[data-action=ai-send]");
  wait_dom_in("screenshot-capture", "[data-probe=ai-answer]", [](const Json& v) { return v["text"] == "The text in the picture"; }, 60);
  seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  auto body = payload::parse_json(seen[1]["body"].get<std::string>());
  ASSERT_TRUE(body);
  const Json& content = (*body)["messages"][0]["content"];
  ASSERT_TRUE(content.is_array());
  int images = 0;
  for (const auto& part : content) {
    if (part["type"] == "image_url") {
      ++images;
      EXPECT_TRUE(part["image_url"]["url"].get<std::string>().starts_with("data:image/png;base64,"));
    }
  }
  EXPECT_EQ(images, 1);
  EXPECT_EQ((*body)["model"], "model-a");

  // Stop while the provider holds its answer.
  server.script({{{"hold", 30}, {"body", R"({"choices":[{"message":{"content":"late"}}]})"}}});
  clear_calls("screenshot-capture");
  press_anew(*editor, "[data-action=ai-send]");
  wait_dom_in("screenshot-capture", "[data-probe=ai-running]", [](const Json&) { return true; });
  press_anew(*editor, "[data-action=ai-stop]");
  wait_dom_in("screenshot-capture", "[data-probe=ai-stopped]", [](const Json&) { return true; });
  std::string asked, cancelled;
  test_support::eventually(
      [&] {
        for (const auto& c : calls_of("screenshot-capture")) {
          if (c["command"] == "request_private_ai_completion") asked = c["args"]["request"]["requestId"].get<std::string>();
          if (c["command"] == "cancel_private_ai_completion") cancelled = c["args"]["requestId"].get<std::string>();
        }
        return !cancelled.empty();
      },
      10s);
  EXPECT_FALSE(asked.empty());
  EXPECT_EQ(cancelled, asked);
  finish_program();
}

// The program on an Xorg whose modes can be switched: the page is driven
// through its probe runner alone (this fixture's display tools look at Xvfb).
class DisplayTrialGui : public SystemPagesGui {
 protected:
  Json steps(Json list) { return probe("main", std::move(list)); }
  bool page_click(const std::string& selector) {
    Json out = steps(Json::array({{{"click", selector}}, {{"quiet", 150}}}));
    return !out.empty() && out[0]["ok"] == true;
  }
  bool page_select(const std::string& selector, const std::string& value) {
    Json out = steps(Json::array({{{"select", {{"selector", selector}, {"value", value}}}}, {{"quiet", 100}}}));
    return !out.empty() && out[0]["ok"] == true;
  }
  bool wait_page(const std::string& selector, const std::function<bool(const Json&)>& ok, std::chrono::milliseconds within) {
    return test_support::eventually(
        [&] {
          Json v = dom("main", selector);
          return v.is_object() && ok(v);
        },
        within);
  }
};

// DUMMY0's mode and rate as xrandr shows them: "1280x720@60.00".
std::string xrandr_mode(const test_support::DummyXorg& x) {
  const std::string out = x.run("xrandr", {"--query"});
  std::smatch geometry, rate;
  if (!std::regex_search(out, geometry, std::regex(R"(DUMMY0 connected (?:primary )?(\d+x\d+)\+)")) ||
      !std::regex_search(out, rate, std::regex(R"(\n\s+\S+\s+(?:[\d.]+\+?\s+)*?([\d.]+)\*)"))) {
    return out;
  }
  return geometry[1].str() + "@" + rate[1].str();
}

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where xwininfo puts the main window on the screen.
std::optional<WindowBox> window_box(const test_support::DummyXorg& x) {
  const std::string out = x.run("xwininfo", {"-name", kMainTitle});
  const auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(std::string(name) + R"(:\s+(-?\d+))"))) return std::nullopt;
    return std::stoi(m[1].str());
  };
  const auto x0 = field("Absolute upper-left X"), y0 = field("Absolute upper-left Y"), w = field("Width"),
             h = field("Height");
  if (!x0 || !y0 || !w || !h) return std::nullopt;
  return WindowBox{*x0, *y0, *w, *h};
}

TEST_F(DisplayTrialGui, ATriedModeIsKeptOnKeepAndRevertsWhenLeftAlone) {
  auto xorg = test_support::DummyXorg::start(
      {{R"("1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync)",
        R"("1280x720_60" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync)",
        R"("1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync)"},
       {"1920x1080_60", "1280x720_60", "1024x768_60"}});
  ASSERT_TRUE(xorg) << xorg.error();
  test_support::Environment variables;
  for (auto& [name, value] : environment()) {
    if (name != "DISPLAY") variables.emplace_back(name, value);
  }
  variables.emplace_back("DISPLAY", (*xorg)->display());
  variables.emplace_back("GSETTINGS_BACKEND", "memory");
  auto app = test_support::Running::start(kProgram, {}, variables);
  ASSERT_TRUE(app) << app.error();
  app_.emplace(std::move(*app));
  ASSERT_TRUE(wait_page("[data-probe=page-home]", [](const Json&) { return true; }, 60s)) << "main never answered";
  ASSERT_TRUE(page_click("[data-probe=nav-tool-system-settings]"));
  const std::string size = "[data-probe='ss-size-DUMMY0|DUMMY0']", rate = "[data-probe='ss-rate-DUMMY0|DUMMY0']",
                    try_it = "[data-probe='ss-try-DUMMY0|DUMMY0']";
  ASSERT_TRUE(wait_page(size, [](const Json& v) { return v["value"] == "1920x1080"; }, 20s));

  // 1280x720 at 60 Hz: the countdown shows, Keep keeps it.
  ASSERT_TRUE(page_select(size, "1280x720"));
  ASSERT_TRUE(page_select(rate, "60"));
  ASSERT_TRUE(page_click(try_it));
  EXPECT_TRUE(wait_page("[data-probe=ss-keep-left]", [](const Json& v) {
    const int left = std::atoi(v["text"].get<std::string>().c_str());
    return left > 0 && left <= 15;
  }, 10s));
  EXPECT_EQ(xrandr_mode(**xorg), "1280x720@60.00");
  ASSERT_TRUE(page_click("[data-probe=ss-keep]"));
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=ss-keep-dialog]").is_null(); }, 5s));
  EXPECT_EQ(xrandr_mode(**xorg), "1280x720@60.00");
  // The window made for 1920 × 1080 is fitted into the smaller screen.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const auto box = window_box(**xorg);
        return box && box->x >= 0 && box->y >= 0 && box->x + box->width <= 1280 && box->y + box->height <= 720;
      },
      10s))
      << (*xorg)->run("xwininfo", {"-name", kMainTitle});

  // A second trial left alone is back after its 15 s.
  ASSERT_TRUE(wait_page(size, [](const Json& v) { return v["value"] == "1280x720"; }, 5s));
  ASSERT_TRUE(page_select(size, "1024x768"));
  ASSERT_TRUE(page_select(rate, "60"));
  ASSERT_TRUE(page_click(try_it));
  ASSERT_TRUE(wait_page("[data-probe=ss-keep-dialog]", [](const Json&) { return true; }, 10s));
  EXPECT_EQ(xrandr_mode(**xorg), "1024x768@60.00");
  EXPECT_TRUE(test_support::eventually([&] { return xrandr_mode(**xorg) == "1280x720@60.00"; }, 25s)) << xrandr_mode(**xorg);
  // The page reads the state again once its countdown has run out.
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=ss-keep-dialog]").is_null(); }, 10s));
  finish_program();
}

}  // namespace
