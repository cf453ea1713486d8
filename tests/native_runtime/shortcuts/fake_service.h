/*
 * Replaces the system's hot-key service with plain vectors and gives each test a home folder of
 * its own. A test parses texts into shortcuts, sets which keys are refused, hands the fake to the
 * code under test, and then reads what is held and what was logged. Successful registrations and
 * removals share one log, so their relative order can be checked; refused calls leave no entry.
 */
#pragma once
// Test helpers of the shortcut suites: an in-memory hot-key service whose
// keys another program may hold, and a temporary data home.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "native_runtime/shortcuts/service.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace shortcut_test {

namespace sc = ::native_runtime::shortcuts;

// The modifier bits are tested in a fixed order, so "shift+ctrl+c" and "Ctrl+Shift+C" both give
// "Control+Shift+KeyC" and expected texts don't depend on spelling.
inline std::string describe(const sc::ParsedShortcut& s) {
  std::string out;
  if (s.modifiers & sc::kAlt) out += "Alt+";
  if (s.modifiers & sc::kControl) out += "Control+";
  if (s.modifiers & sc::kShift) out += "Shift+";
  if (s.modifiers & sc::kSuper) out += "Super+";
  return out + std::string(sc::key_code(s));
}

// Applies the grammar without the acceptance rule, so a bare "Space" works too. A bad text marks
// the test as failed and yields a default shortcut, so the empty result is never dereferenced.
inline sc::ParsedShortcut parsed(std::string_view text) {
  auto p = sc::parse_shortcut_grammar(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : sc::ParsedShortcut{};
}

class FakeShortcutService final : public sc::ShortcutService {
 public:
  base::Status register_shortcut(const sc::ParsedShortcut& s, sc::ShortcutHandler handler) override {
    // Both refusals come before any change, so a failed call leaves the list and the log as they
    // were.
    if (is_registered(s)) return base::fail("hot key is already registered");
    if (std::find(held_elsewhere.begin(), held_elsewhere.end(), s) != held_elsewhere.end()) {
      return base::fail("the hot key is held by another program");
    }
    registered.emplace_back(s, std::move(handler));
    log.push_back("register " + describe(s));
    return base::ok();
  }
  base::Status unregister_shortcut(const sc::ParsedShortcut& s) override {
    // Refusal is decided before the lookup: a refused shortcut stays registered and can still be
    // pressed.
    if (refuse_unregister || std::find(unregister_refused.begin(), unregister_refused.end(), s) !=
                                 unregister_refused.end()) {
      return base::fail("unregistering was refused");
    }
    auto it = std::find_if(registered.begin(), registered.end(), [&](const auto& e) { return e.first == s; });
    if (it == registered.end()) return base::fail("hot key is not registered");
    // Erasing one entry is enough, because register_shortcut lets no equal shortcut in twice.
    registered.erase(it);
    log.push_back("unregister " + describe(s));
    return base::ok();
  }
  bool is_registered(const sc::ParsedShortcut& s) const override {
    return std::any_of(registered.begin(), registered.end(), [&](const auto& e) { return e.first == s; });
  }
  std::vector<std::string> held() const {
    std::vector<std::string> out;
    for (const auto& e : registered) out.push_back(describe(e.first));
    return out;
  }
  // Plays the key as the system would.
  bool press(const sc::ParsedShortcut& s, sc::KeyState state = sc::KeyState::Pressed) {
    for (const auto& e : registered) {
      if (e.first == s) {
        // A null handler is skipped, but the result is still true: it tells that the key was held,
        // not that something ran.
        if (e.second) e.second(s, state);
        return true;
      }
    }
    return false;
  }

  std::vector<sc::ParsedShortcut> held_elsewhere;
  bool refuse_unregister = false;
  // Refuses removal for these shortcuts alone, where refuse_unregister refuses it for all of them.
  std::vector<sc::ParsedShortcut> unregister_refused;
  std::vector<std::pair<sc::ParsedShortcut, sc::ShortcutHandler>> registered;
  std::vector<std::string> log;
};

// A temporary home for one test, with its Env.
class TempDataHome : public ::testing::Test {
 protected:
  std::filesystem::path product_data() const { return home_.product_data(); }
  std::filesystem::path root() const { return home_.root(); }
  os::SystemEnv& env() { return home_.env(); }

  static std::string read_text(const std::filesystem::path& path) { return test_support::read_text(path); }
  static void write_text(const std::filesystem::path& path, std::string_view text) {
    // Lets a test write the flag file before the product data folder exists.
    std::filesystem::create_directories(path.parent_path());
    test_support::write_text(path, text);
  }

 private:
  test_support::TempHome home_{"shortcuts-test"};
};

}  // namespace shortcut_test
