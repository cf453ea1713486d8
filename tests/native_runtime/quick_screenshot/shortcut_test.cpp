// The capture shortcut against an in-memory hot-key service: one registration
// at most, exact-text comparison, roll-backs, start-up and the change saved
// even when the key is taken.
#include <gtest/gtest.h>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/fake_service.h"
#include "payload/json.h"

namespace {

using namespace shortcut_test;
namespace qs = ::native_runtime::quick_screenshot;
using payload::Json;
using Strings = std::vector<std::string>;

// Checks how the capture shortcut moves between three places: the preferences file, the state's
// record and the hot-key service. The fixture holds one state, one fake service and one handler,
// and its helpers pass these to the calls under test, so steps within a test build on each other.
// Registering touches the service and the record; setting also saves the file and announces the
// change; start-up reads the file and the global switch. The tests compare the service's held keys
// and call log with the record.
class CaptureShortcut : public TempDataHome {
 protected:
  // Needs no environment, unlike set(), because registering alone stores no preference.
  base::Status reg(std::optional<std::string> text) {
    return qs::register_screenshot_shortcut(state_, service_, text, handler_);
  }
  base::Result<Json> set(std::optional<std::string> text) {
    return qs::set_screenshot_shortcut(state_, env(), service_, text, handler_, [this] { ++announced_; });
  }
  // The value is copied while the mutex is held, so the caller compares a copy without the lock.
  std::optional<std::string> registered() {
    std::lock_guard lock(state_.mutex);
    return state_.record.registered_shortcut;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(state_.mutex);
    return state_.record.shortcut_error;
  }
  std::filesystem::path file() const { return product_data() / qs::kPreferencesFile; }
  // History is fixed at false because the tests that compare replies never store it as true.
  static Json reply(Json shortcut, Json registered, Json error) {
    return Json{{"error", error}, {"history", false}, {"registered", registered}, {"shortcut", shortcut}};
  }

  qs::ScreenshotState state_;
  FakeShortcutService service_;
  int presses_ = 0;
  sc::ShortcutHandler handler_ = qs::capture_key_handler([this] { ++presses_; });
  int announced_ = 0;
};

TEST_F(CaptureShortcut, RegisteringKeepsOneAndComparesTexts) {
  ASSERT_TRUE(reg("Alt+Q"));
  EXPECT_EQ(service_.held(), Strings{"Alt+KeyQ"});
  EXPECT_EQ(registered(), "Alt+Q");

  struct Case {
    const char* text;
    std::string_view code;
  };
  const Case refused[] = {
      {"alt+q", qs::kShortcutConflict},  // another text for the held combination
      {"Ctrl+Space", sc::kInputMethod},
      {"Shift+F1", qs::kShortcutInvalid},
      {"Q+Alt+", qs::kShortcutInvalid},
      {"Alt+W", qs::kShortcutConflict},  // another program holds it
  };
  service_.held_elsewhere.push_back(parsed("Alt+W"));
  // Copied after Alt+Q was registered; the comparison after the loop shows that the refusals add
  // no entry to the service's log and leave Alt+Q in place.
  const auto log = service_.log;
  for (const auto& c : refused) {
    auto done = reg(c.text);
    ASSERT_FALSE(done) << c.text;
    EXPECT_EQ(done.error(), c.code) << c.text;
  }
  EXPECT_EQ(service_.log, log);
  EXPECT_EQ(registered(), "Alt+Q");

  // The same text changes nothing, not even the last error.
  state_.record.shortcut_error = "screenshot:shortcut-conflict";
  ASSERT_TRUE(reg("Alt+Q"));
  EXPECT_EQ(service_.log, log);
  EXPECT_EQ(error(), "screenshot:shortcut-conflict");

  ASSERT_TRUE(reg("Ctrl+Alt+S"));
  EXPECT_EQ(service_.held(), Strings{"Alt+Control+KeyS"});
  EXPECT_EQ(error(), std::nullopt);
  ASSERT_TRUE(reg(std::nullopt));
  EXPECT_TRUE(service_.held().empty());
  EXPECT_EQ(registered(), std::nullopt);
  // Releasing when nothing is held succeeds as well.
  ASSERT_TRUE(reg(std::nullopt));
}

TEST_F(CaptureShortcut, AFailedReleaseRollsTheNewOneBack) {
  ASSERT_TRUE(reg("Alt+Q"));
  // The service will refuse to let go of Alt+Q. Keeping Alt+E would then leave two keys held, so
  // the change fails with Alt+Q as the single one.
  service_.unregister_refused.push_back(parsed("Alt+Q"));
  auto done = reg("Alt+E");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), qs::kShortcutFailed);
  EXPECT_EQ(service_.held(), Strings{"Alt+KeyQ"});
  EXPECT_EQ(registered(), "Alt+Q");
  // Plain removal fails in the same way, and the record still names the key that the service
  // holds.
  EXPECT_EQ(reg(std::nullopt).error(), qs::kShortcutFailed);
  EXPECT_EQ(registered(), "Alt+Q");
}

TEST_F(CaptureShortcut, StartUpFollowsThePreferenceAndTheSwitch) {
  qs::init_screenshot_state(state_, env(), service_, handler_);
  EXPECT_EQ(registered(), "Alt+Q");  // no file: the default

  ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), false));
  // Start-up runs again on the same state, so with the switch off it has to release the Alt+Q
  // registered before.
  qs::init_screenshot_state(state_, env(), service_, handler_);
  EXPECT_TRUE(service_.held().empty());

  ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), true));
  service_.held_elsewhere.push_back(parsed("Alt+Q"));
  qs::init_screenshot_state(state_, env(), service_, handler_);
  // A start-up that cannot get its key leaves nothing registered and puts the reason in the
  // record.
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_EQ(error(), qs::kShortcutConflict);

  write_text(file(), R"({"shortcut":"Super+F2","history":true})");
  qs::init_screenshot_state(state_, env(), service_, handler_);
  EXPECT_EQ(service_.held(), Strings{"Super+F2"});
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(CaptureShortcut, ChangingSavesTakenShortcutsUnregistered) {
  qs::init_screenshot_state(state_, env(), service_, handler_);

  // The input-method refusal does not fail this call: the choice is saved and announced, the old
  // Alt+Q is released, and the reason travels in the reply.
  auto input = set("Ctrl+Space");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(*input, reply("Ctrl+Space", nullptr, "shortcut:input-method"));
  EXPECT_TRUE(service_.held().empty());
  EXPECT_EQ(read_text(file()), R"({"shortcut":"Ctrl+Space","history":false})");
  EXPECT_EQ(announced_, 1);

  // An invalid shortcut, by contrast, fails the call before anything is saved or announced.
  auto shift = set("Shift+F1");
  ASSERT_FALSE(shift);
  EXPECT_EQ(shift.error(), "shortcut:invalid");
  EXPECT_EQ(read_text(file()), R"({"shortcut":"Ctrl+Space","history":false})");
  EXPECT_EQ(announced_, 1);

  service_.held_elsewhere.push_back(parsed("Alt+F7"));
  // Alt+W is registered first so that the taken Alt+F7 has a held key to displace.
  ASSERT_TRUE(set("Alt+W"));
  EXPECT_EQ(*set("Alt+F7"), reply("Alt+F7", nullptr, "screenshot:shortcut-conflict"));
  EXPECT_TRUE(service_.held().empty());

  ASSERT_TRUE(set("Alt+W"));
  const auto log = service_.log;
  // Setting the shortcut that is already registered makes no service call, so the key is not
  // released in between.
  EXPECT_EQ(*set("Alt+W"), reply("Alt+W", "Alt+W", nullptr));
  EXPECT_EQ(service_.log, log);

  EXPECT_EQ(*set(std::nullopt), reply(nullptr, nullptr, nullptr));
  EXPECT_TRUE(service_.held().empty());
  EXPECT_EQ(read_text(file()), R"({"shortcut":null,"history":false})");
  // The stored null survives start-up; the default Alt+Q does not come back.
  qs::init_screenshot_state(state_, env(), service_, handler_);
  EXPECT_TRUE(service_.held().empty());
}

TEST_F(CaptureShortcut, SwitchedOffAShortcutIsOnlyProbed) {
  ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), false));
  EXPECT_EQ(*set("Alt+W"), reply("Alt+W", nullptr, nullptr));
  // The key is registered and released at once, which finds out whether it is free without keeping
  // it. A taken key is reported as in-use here, not as the conflict given when the switch is on.
  EXPECT_EQ(service_.log, (Strings{"register Alt+KeyW", "unregister Alt+KeyW"}));
  EXPECT_TRUE(service_.held().empty());
  service_.held_elsewhere.push_back(parsed("Alt+F7"));
  EXPECT_EQ(*set("Alt+F7"), reply("Alt+F7", nullptr, "shortcut:in-use"));
}

TEST_F(CaptureShortcut, AFailedSaveRegistersTheStoredShortcutAgain) {
  qs::init_screenshot_state(state_, env(), service_, handler_);
  // A folder in the file's place: the replacement fails, loading gives the defaults.
  std::filesystem::create_directories(file() / "x");
  auto done = set("Alt+W");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), qs::kStorageFailed);
  // Loading falls back to the default here, so Alt+Q is held again and Alt+W is not.
  EXPECT_EQ(service_.held(), Strings{"Alt+KeyQ"});
  EXPECT_EQ(registered(), "Alt+Q");
  EXPECT_EQ(announced_, 0);
}

TEST_F(CaptureShortcut, OnlyAPressStartsACapture) {
  ASSERT_TRUE(reg("Alt+Q"));
  // The handler is called for the release too and has to ignore it, or one keystroke would start
  // two captures.
  service_.press(parsed("Alt+Q"), sc::KeyState::Released);
  EXPECT_EQ(presses_, 0);
  service_.press(parsed("Alt+Q"));
  EXPECT_EQ(presses_, 1);
}

}  // namespace
