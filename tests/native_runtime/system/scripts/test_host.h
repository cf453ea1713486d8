#pragma once
// A script host that answers every request with a set outcome (or a start
// failure) and keeps the requests it was given.
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/system/scripts/script_host.h"

namespace system_test {

class TestHost final : public native_runtime::system::scripts::ScriptHost {
 public:
  explicit TestHost(native_runtime::system::scripts::ScriptOutcome outcome) : outcome_(std::move(outcome)) {}
  static TestHost unstartable(std::string why) {
    TestHost host({});
    host.start_error_ = std::move(why);
    return host;
  }
  base::Result<native_runtime::system::scripts::ScriptOutcome> run(
      const native_runtime::system::scripts::ScriptRequest& request) override {
    requests.push_back(request);
    if (start_error_) return base::fail(*start_error_);
    return outcome_;
  }
  std::vector<native_runtime::system::scripts::ScriptRequest> requests;

 private:
  native_runtime::system::scripts::ScriptOutcome outcome_;
  std::optional<std::string> start_error_;
};

}  // namespace system_test
