// The clipboard_history request from outside bytes (a page's argument): the
// JSON text is parsed as the shell parses it and read as the command reads
// it. An accepted request names the action its tag names; a refused one has
// a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clipboard_history/request.h"
#include "payload/json.h"
#include "payload/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = payload::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto request = clipboard_history::deserialize_clipboard_request(*value);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const payload::Json& tag = value->is_array() ? value->front() : value->at("action");
  if (!tag.is_string() || tag.get<std::string>() != clipboard_history::request_action(*request)) std::abort();
  return 0;
}
