// The system settings panel over the test's own sound server and bus
// stand-ins, the launcher opened by its global shortcut, and the AI provider
// settings and the capture editor's AI extraction against the scripted
// provider on loopback; screenshots of the panel and the AI settings in both
// languages and themes.
#include "fixtures/ai_provider_server/ai_provider_server.h"
#include "gui_fixture.h"
#include "support/bus_stand_ins.h"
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
  // The slider by its keys, as a keyboard user moves it.
  click("[data-probe=ss-volume]");
  for (int i = 0; i < 40; ++i) {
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
  keys({"type", "--delay", "10", server.url("/v1")});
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
  press_in_editor(*editor, "[data-action=ai-send]");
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
  press_in_editor(*editor, "[data-action=ai-send]");
  wait_dom_in("screenshot-capture", "[data-probe=ai-running]", [](const Json&) { return true; });
  press_in_editor(*editor, "[data-action=ai-stop]");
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

}  // namespace
