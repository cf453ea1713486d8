#pragma once
// The sources that answered a view, under the keys of the classes its
// script read ("root\\cimv2:Win32_BIOS" -> "sysfs"), and the view's printed
// object with them.
#include <map>
#include <string>
#include <string_view>

#include "native_runtime/system/scripts/runners.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::hardware {

class Providers {
 public:
  // A class of root\cimv2, or of the namespace `space` (root\wmi, ...).
  void set(std::string_view win32_class, std::string_view source, std::string_view space = "root\\cimv2") {
    map_[std::string(space) + ":" + std::string(win32_class)] = std::string(source);
  }
  // `source` when the class was answered, else "unavailable".
  void set_if(std::string_view win32_class, bool answered, std::string_view source) {
    set(win32_class, answered ? source : "unavailable");
  }
  // The printed object, compact, with the sources recorded.
  scripts::ScriptOutcome outcome(const scripts::HardwareJson& printed) const {
    auto out = scripts::ScriptOutcome::output(
        printed.dump(-1, ' ', false, scripts::HardwareJson::error_handler_t::replace));
    out.providers = map_;
    return out;
  }

 private:
  std::map<std::string, std::string> map_;
};

}  // namespace native_runtime::system::hardware
