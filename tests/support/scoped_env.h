/*
 * The first set() of a name records what the environment held, and the destructor writes each
 * recorded state back through apply().
 */
#pragma once
// Sets environment variables for a test and puts the old values back.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Nothing unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // A second set() of the same name skips this, so after "1" and then "2" the value from before
    // both is still kept.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // nullopt records a variable that was absent, which apply() later unsets.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }

  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support
