// The system_settings request from outside bytes (a page's argument): the
// JSON text is parsed as the shell parses it and read as the command reads
// it. An accepted request is the variant its tag names, and the bounds
// checked before the blocking pool never accept an out-of-range value; a
// refused one has a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_runtime/system_settings/command/command.h"
#include "native_runtime/system_settings/records/records.h"
#include "payload/json.h"
#include "payload/read.h"

namespace ss = native_runtime::system_settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = payload::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto request = payload::from_value<ss::Request>(*value);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const payload::Json& tag = value->is_array() ? value->front() : value->at("action");
  const auto& names = payload::TaggedTraits<ss::Request>::names;
  if (!tag.is_string() || tag.get<std::string>() != names[request->index()]) std::abort();
  const bool refused = ss::precheck(*request).has_value();
  if (const auto* v = std::get_if<ss::request::Volume>(&*request); v && (v->value > 100) != refused) std::abort();
  if (const auto* p = std::get_if<ss::request::PowerPlan>(&*request); p && (p->id.size() != 36) != refused) std::abort();
  return 0;
}
