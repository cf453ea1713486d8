// The system_brightness and advanced_taskbar requests from outside bytes (a
// page's argument), read as the commands read them, and the same bytes as
// the brightness collector's output. An accepted request is the variant its
// tag names and the set bounds refuse exactly what they must; screens that
// read write back to text that reads as the same screens.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "native_runtime/system_settings/brightness/brightness.h"
#include "native_runtime/system_settings/taskbar/taskbar.h"
#include "payload/json.h"
#include "payload/read.h"

namespace br = native_runtime::system_settings::brightness;
namespace tb = native_runtime::system_settings::taskbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (auto screens = br::read_screens(text)) {
    auto again = br::read_screens(br::brightness_result_to_json(*screens));
    FUZZ_CHECK(again && *again == *screens);
  }
  auto value = payload::parse_json(text);
  if (!value) return 0;
  if (auto request = payload::from_value<br::Request>(*value)) {
    const payload::Json& tag = value->is_array() ? value->front() : value->at("action");
    FUZZ_CHECK(tag.is_string() && tag.get<std::string>() == payload::TaggedTraits<br::Request>::names[request->index()]);
    const bool refused = br::precheck(*request).has_value();
    if (const auto* set = std::get_if<br::request::Set>(&*request)) {
      const bool bad = set->id.empty() || set->id.size() > 512 || set->id.find('\0') != std::string::npos ||
                       set->value > 100;
      FUZZ_CHECK(bad == refused);
    } else {
      FUZZ_CHECK(!refused);
    }
  } else {
    FUZZ_CHECK(!request.error().empty());
  }
  if (auto request = payload::from_value<tb::Request>(*value)) {
    const auto state = tb::run_taskbar_request(*request);
    FUZZ_CHECK(!state.supported && !state.style);
  }
  return 0;
}
