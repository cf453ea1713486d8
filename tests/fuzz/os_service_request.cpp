// Requests to the root service host as any local user may send them: the
// reader never throws, refuses only with "invalid parameter", and accepts
// exactly the packets whose members have their types, keeping their values.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "os/services/service_request.h"
#include "os/services/service_wire.h"

using namespace os::services;
using Json = nlohmann::json;

namespace {

bool uint32_member(const Json& packet, const char* key, bool required) {
  const auto it = packet.find(key);
  if (it == packet.end()) return !required;
  return it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFu;
}

bool text_member(const Json& packet, const char* key, bool required) {
  const auto it = packet.find(key);
  if (it == packet.end()) return !required;
  return it->is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto request = read_host_request(text);
  const auto packet = Json::parse(text, nullptr, false);
  const bool well_typed = size <= kMaxPacketBytes && !packet.is_discarded() && packet.is_object() &&
                          text_member(packet, "op", true) && uint32_member(packet, "access", true) &&
                          text_member(packet, "name", false) && text_member(packet, "dacl", false) &&
                          uint32_member(packet, "control", false);
  FUZZ_CHECK(request.has_value() == well_typed);
  if (!request) {
    FUZZ_CHECK(request.error().code == kInvalidParameter);
    return 0;
  }
  FUZZ_CHECK(request->op == packet["op"].get<std::string>());
  FUZZ_CHECK(request->access == packet["access"].get<std::uint64_t>());
  FUZZ_CHECK(request->name == packet.value("name", std::string()));
  FUZZ_CHECK(request->dacl == packet.value("dacl", std::string()));
  FUZZ_CHECK(request->control.has_value() == packet.contains("control"));
  // A configuration is taken only when it reads; one that does writes back the same.
  if (request->config) {
    FUZZ_CHECK(config_from_json(config_to_json(*request->config)).has_value());
    FUZZ_CHECK(config_to_json(*request->config) == config_to_json(*config_from_json(packet["config"])));
  } else if (packet.contains("config")) {
    FUZZ_CHECK(!config_from_json(packet["config"]).has_value());
  }
  return 0;
}
