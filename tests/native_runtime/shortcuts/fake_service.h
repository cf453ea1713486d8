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

namespace shortcut_test {

namespace sc = ::native_runtime::shortcuts;

inline std::string describe(const sc::ParsedShortcut& s) {
  std::string out;
  if (s.modifiers & sc::kAlt) out += "Alt+";
  if (s.modifiers & sc::kControl) out += "Control+";
  if (s.modifiers & sc::kShift) out += "Shift+";
  if (s.modifiers & sc::kSuper) out += "Super+";
  return out + std::string(sc::key_code(s));
}

inline sc::ParsedShortcut parsed(std::string_view text) {
  auto p = sc::parse_shortcut_grammar(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : sc::ParsedShortcut{};
}

class FakeShortcutService final : public sc::ShortcutService {
 public:
  base::Status register_shortcut(const sc::ParsedShortcut& s, sc::ShortcutHandler handler) override {
    if (is_registered(s)) return base::fail("hot key is already registered");
    if (std::find(held_elsewhere.begin(), held_elsewhere.end(), s) != held_elsewhere.end()) {
      return base::fail("the hot key is held by another program");
    }
    registered.emplace_back(s, std::move(handler));
    log.push_back("register " + describe(s));
    return base::ok();
  }
  base::Status unregister_shortcut(const sc::ParsedShortcut& s) override {
    if (refuse_unregister || std::find(unregister_refused.begin(), unregister_refused.end(), s) !=
                                 unregister_refused.end()) {
      return base::fail("unregistering was refused");
    }
    auto it = std::find_if(registered.begin(), registered.end(), [&](const auto& e) { return e.first == s; });
    if (it == registered.end()) return base::fail("hot key is not registered");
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
        if (e.second) e.second(s, state);
        return true;
      }
    }
    return false;
  }

  std::vector<sc::ParsedShortcut> held_elsewhere;
  bool refuse_unregister = false;
  std::vector<sc::ParsedShortcut> unregister_refused;
  std::vector<std::pair<sc::ParsedShortcut, sc::ShortcutHandler>> registered;
  std::vector<std::string> log;
};

// XDG_DATA_HOME (and HOME) in a fresh folder for one test.
class TempDataHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "plovarix-shortcuts-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path product_data() const { return root_ / "data" / "PlovArix"; }
  std::filesystem::path root() const { return root_; }

  static std::string read_text(const std::filesystem::path& path) { return test_support::read_text(path); }
  static void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    test_support::write_text(path, text);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace shortcut_test
