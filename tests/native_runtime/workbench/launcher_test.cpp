/*
 * Checks how the launcher shortcut is loaded, registered, saved and pressed, using a fake shortcut
 * service that logs calls and a window double that counts them. Requests go through `ask`, which
 * builds a new context for each one, while the state, the service and the windows last for the
 * whole test. A press sent to the service runs the callback from the context, which changes that
 * state and those windows. Tests that save or press first call apply_launcher_shortcut, which with
 * no file puts the default shortcut in force.
 */
#include "native_runtime/workbench/launcher/launcher.h"

#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/fake_service.h"
#include "support/fault_env.h"
#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace la = ::native_runtime::workbench::launcher;
namespace sc = ::native_runtime::shortcuts;
using shortcut_test::FakeShortcutService;
using shortcut_test::parsed;

// Stands in for the real windows: the two counters show what a press did, and a test clears `main`
// to play a program without its main window.
class RecordingWindows final : public la::LauncherWindows {
 public:
  bool main_exists() override { return main; }
  void show_main() override { ++shown; }
  void announce_open() override { ++announced; }
  bool main = true;
  int shown = 0;
  int announced = 0;
};

class LauncherTest : public WorkbenchTest {
 protected:
  // A null `env` means the fixture's own; a test passes another to make one request fail. The
  // callback holds `this`, so a registered shortcut may be pressed while the fixture is alive and
  // not after.
  la::LauncherContext context(os::Env* env = nullptr) {
    return la::LauncherContext{env ? *env : env_ref(), app_data(), service_,
                               [this](const sc::ParsedShortcut&, sc::KeyState key) {
                                 la::on_launcher_shortcut(state_, windows_, key);
                               }};
  }
  // Needed because the `env` parameter in the methods above and below hides the inherited env().
  os::Env& env_ref() { return env(); }
  std::string ask(const Json& request, os::Env* env = nullptr) {
    auto answer = la::handle_launcher_request(state_, context(env), request);
    return answer ? answer->dump() : "error " + answer.error();
  }
  Json status() { return parse(ask({{"action", "status"}})); }
  fs::path file() const { return app_data() / "launcher.json"; }
  void store_file(std::string_view text) { write(file(), text); }
  // Stores the flag and nothing more: the service is not told, so a shortcut already held stays
  // held.
  void shortcuts_off() { ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), false)); }

  FakeShortcutService service_;
  la::LauncherState state_;
  RecordingWindows windows_;
};

TEST_F(LauncherTest, WithoutAFileTheDefaultIsRegisteredAtStartUp) {
  la::apply_launcher_shortcut(state_, context());
  EXPECT_EQ(ask({{"action", "status"}}),
            R"({"error":null,"pending":false,"registered":"Ctrl+Alt+Shift+F6","shortcut":"Ctrl+Alt+Shift+F6"})");
  EXPECT_EQ(service_.held(), std::vector<std::string>{"Alt+Control+Shift+F6"});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LauncherTest, TheOldDefaultMigratesOnlyWithoutAVersion) {
  // An empty `loaded` means no shortcut at all. Without a version the old default is replaced
  // whatever its case or modifier order; with version 1 it is kept, and so are spaces around a
  // text. Readable JSON without a shortcut text gives none, while text that is not JSON gives the
  // default.
  const struct {
    std::string text;
    std::optional<std::string> loaded;
  } cases[] = {
      {R"({"shortcut":"Ctrl+Shift+Space"})", "Ctrl+Alt+Shift+F6"},
      {R"({"shortcut":"ctrl+shift+space"})", "Ctrl+Alt+Shift+F6"},
      {R"({"shortcut":"Shift+Ctrl+Space"})", "Ctrl+Alt+Shift+F6"},
      {R"({"shortcut":"Ctrl+Shift+Space","version":1})", "Ctrl+Shift+Space"},
      {R"({"shortcut":" Alt+K ","version":1})", " Alt+K "},
      {R"({"shortcut":"Alt+K"})", "Alt+K"},
      {R"({"shortcut":null,"version":1})", std::nullopt},
      {R"({"shortcut":5})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"shortcut":)", "Ctrl+Alt+Shift+F6"},
  };
  for (const auto& c : cases) {
    store_file(c.text);
    EXPECT_EQ(la::load_launcher_settings(env(), app_data()), c.loaded) << c.text;
    // The migration happens in the loaded value alone; reading must not rewrite the file.
    EXPECT_EQ(test_support::read_text(file()), c.text);
  }
  EXPECT_EQ(la::load_launcher_settings(env(), base::fail("no folder")), "Ctrl+Alt+Shift+F6");
}

TEST_F(LauncherTest, StartUpStoresWhyTheShortcutIsNotInForce) {
  store_file(R"({"shortcut":"Ctrl+Shift+Space","version":1})");
  la::apply_launcher_shortcut(state_, context());
  Json now = status();
  EXPECT_EQ(now["error"], "shortcut:input-method");
  EXPECT_EQ(now["registered"], nullptr);
  store_file(R"({"shortcut":null,"version":1})");
  la::apply_launcher_shortcut(state_, context());
  now = status();
  EXPECT_EQ(now["shortcut"], nullptr);
  EXPECT_EQ(now["error"], nullptr);
  EXPECT_TRUE(service_.held().empty());
}

TEST_F(LauncherTest, SavingRegistersBeforeReleasingAndStoresTheChoice) {
  la::apply_launcher_shortcut(state_, context());
  Json saved = parse(ask({{"action", "save"}, {"shortcut", "  Alt+K \u3000"}}));
  EXPECT_EQ(saved["registered"], "Alt+K");
  EXPECT_EQ(saved["shortcut"], "Alt+K");
  EXPECT_EQ(test_support::read_text(file()), R"({"shortcut":"Alt+K","version":1})");
  // The new shortcut is taken before the old one is let go, so a refused registration leaves the
  // old one in force.
  EXPECT_EQ(service_.log, (std::vector<std::string>{"register Alt+Control+Shift+F6", "register Alt+KeyK",
                                                    "unregister Alt+Control+Shift+F6"}));

  // The same text again: the service is not asked, and the error goes.
  state_.set_error("shortcut:in-use");
  service_.log.clear();
  saved = parse(ask({{"action", "save"}, {"shortcut", "Alt+K"}}));
  EXPECT_TRUE(service_.log.empty());
  EXPECT_EQ(saved["error"], nullptr);

  // Blank text clears the shortcut. The choice is stored as null in the file, since loading falls
  // back to the default when there is no file.
  saved = parse(ask({{"action", "save"}, {"shortcut", "   "}}));
  EXPECT_EQ(saved["registered"], nullptr);
  EXPECT_EQ(saved["shortcut"], nullptr);
  EXPECT_EQ(test_support::read_text(file()), R"({"shortcut":null,"version":1})");
  EXPECT_TRUE(service_.held().empty());
}

TEST_F(LauncherTest, AShortcutHeldElsewhereIsRefusedUnlessTheUserInsists) {
  la::apply_launcher_shortcut(state_, context());
  service_.held_elsewhere.push_back(parsed("Ctrl+Alt+K"));
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "Ctrl+Alt+K"}}), "error shortcut:in-use");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(service_.held(), std::vector<std::string>{"Alt+Control+Shift+F6"});
  // `allowConflict` counts as a Boolean alone; the text "true" does not lift the refusal.
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "Ctrl+Alt+K"}, {"allowConflict", "true"}}), "error shortcut:in-use");

  // Insisting stores the choice and releases the old shortcut although the new one could not be
  // registered, so nothing is held and the error says why.
  const Json insisted = parse(ask({{"action", "save"}, {"shortcut", "Ctrl+Alt+K"}, {"allowConflict", true}}));
  EXPECT_EQ(insisted["shortcut"], "Ctrl+Alt+K");
  EXPECT_EQ(insisted["registered"], nullptr);
  EXPECT_EQ(insisted["error"], "shortcut:in-use");
  EXPECT_TRUE(service_.held().empty());
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "K"}, {"allowConflict", true}}), "error shortcut:invalid");
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "Ctrl+Shift+Space"}}), "error shortcut:input-method");
}

TEST_F(LauncherTest, WithShortcutsOffASaveOnlyProbes) {
  la::apply_launcher_shortcut(state_, context());
  shortcuts_off();
  // Releases the default by hand, as storing the flag does not.
  ASSERT_TRUE(la::register_launcher_shortcut(state_, context(), std::nullopt));
  state_.set_error("kept");
  const Json saved = parse(ask({{"action", "save"}, {"shortcut", "Alt+J"}}));
  EXPECT_EQ(saved["shortcut"], "Alt+J");
  EXPECT_EQ(saved["registered"], nullptr);
  EXPECT_EQ(saved["error"], "kept");
  EXPECT_TRUE(service_.held().empty());
  // The last call gives Alt+J back: it was registered just to find out whether it is free.
  EXPECT_EQ(service_.log.back(), "unregister Alt+KeyJ");
}

TEST_F(LauncherTest, AFailedReleaseKeepsTheOldShortcutWorking) {
  la::apply_launcher_shortcut(state_, context());
  // The release fails after Alt+K was registered, so the save has to give Alt+K back and stop
  // before writing the file.
  service_.unregister_refused.push_back(parsed("Ctrl+Alt+Shift+F6"));
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "Alt+K"}}), "error unregistering was refused");
  EXPECT_EQ(service_.held(), std::vector<std::string>{"Alt+Control+Shift+F6"});
  EXPECT_EQ(status()["registered"], "Ctrl+Alt+Shift+F6");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(service_.press(parsed("Ctrl+Alt+Shift+F6")));
  EXPECT_EQ(windows_.announced, 1);
}

TEST_F(LauncherTest, AFileThatCannotBeWrittenPutsTheOldShortcutBack) {
  la::apply_launcher_shortcut(state_, context());
  state_.set_error("before");
  test_support::FaultEnv faults(env());
  // The first file creation fails at a point where the shortcuts have been swapped already, so the
  // save must undo the swap and bring back the earlier error text.
  faults.inject(test_support::FaultEnv::Op::Create, 1, test_support::FaultEnv::Fault::NoSpace);
  EXPECT_EQ(ask({{"action", "save"}, {"shortcut", "Alt+K"}}, &faults), "error No space left on device (os error 28)");
  EXPECT_EQ(service_.held(), std::vector<std::string>{"Alt+Control+Shift+F6"});
  const Json now = status();
  EXPECT_EQ(now["registered"], "Ctrl+Alt+Shift+F6");
  EXPECT_EQ(now["error"], "before");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LauncherTest, APressIsPendingUntilAcknowledged) {
  la::apply_launcher_shortcut(state_, context());
  // Letting the key go also reaches the callback, but it neither shows the window nor sets
  // pending.
  EXPECT_TRUE(service_.press(parsed("Ctrl+Alt+Shift+F6"), sc::KeyState::Released));
  EXPECT_EQ(status()["pending"], false);
  EXPECT_EQ(windows_.shown, 0);
  EXPECT_TRUE(service_.press(parsed("Ctrl+Alt+Shift+F6")));
  EXPECT_EQ(windows_.shown, 1);
  EXPECT_EQ(windows_.announced, 1);
  EXPECT_EQ(status()["pending"], true);
  EXPECT_EQ(parse(ask({{"action", "ack"}}))["pending"], false);
  // With no main window the announcement is skipped, while pending still records the press for a
  // later status request.
  windows_.main = false;
  EXPECT_TRUE(service_.press(parsed("Ctrl+Alt+Shift+F6")));
  EXPECT_EQ(windows_.announced, 1);
  EXPECT_EQ(status()["pending"], true);
}

TEST_F(LauncherTest, TheActionIsReadFirst) {
  EXPECT_EQ(ask({{"action", "LIST"}}), "error Unknown launcher action");
  EXPECT_EQ(ask(Json::array()), "error Invalid action");
  EXPECT_EQ(ask({{"action", ""}}), "error Invalid action");
}

}  // namespace
}  // namespace workbench_test
