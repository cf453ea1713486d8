// Frames of the accelerator link as either side reads them: a message that
// reads writes back to text that reads as the same message; a decoded path's
// text reads back as the same path; an entry taken from a files item lies
// strictly below the volume; a scope's roots lie at or below its volume.
#include <cstdint>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "native_runtime/file_search/accelerator/scope.h"
#include "os/path_codec.h"

using namespace native_runtime::file_search;
using namespace native_runtime::file_search::accelerator;

namespace {

constexpr std::string_view kVolume = "/mnt/win";

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  const auto message = parse(text);
  if (!message) {
    FUZZ_CHECK(message.error() == "file-search:protocol");
    return;
  }
  const auto again = parse(write(*message));
  FUZZ_CHECK(again && *again == *message);
}

void check_entry(const Metadata& item) {
  const auto entry = entry_from_metadata(item, kVolume);
  if (!entry) {
    FUZZ_CHECK(entry.error() == "file-search:protocol");
    return;
  }
  FUZZ_CHECK(os::path_lies_under(*entry->path, kVolume) && !os::path_lies_under(kVolume, *entry->path));
  FUZZ_CHECK(!os::path_has_parent_component(*entry->path));
  FUZZ_CHECK(entry->path->find('\0') == std::string::npos);
}

template <class R>
void check_scope(const R& request) {
  if (!validate_accelerator_request(request)) return;
  const auto volume = decode_path_text(request.drive);
  FUZZ_CHECK(volume.has_value());
  const auto scope = build_server_scope(*volume, request.roots, request.policy);
  if (!scope) return;
  for (const auto& root : scope->roots) {
    FUZZ_CHECK(os::path_lies_under(root, *volume) || root == *volume);
    FUZZ_CHECK(!has_walking_component(root));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  round_trip(text, parse_accelerator_request, serialize_accelerator_request);
  round_trip(text, parse_accelerator_response, serialize_accelerator_response);
  if (const auto response = parse_accelerator_response(text)) {
    if (const auto* files = std::get_if<response::Files>(&*response))
      for (const auto& item : files->items) check_entry(item);
  }
  if (const auto request = parse_accelerator_request(text)) {
    if (const auto* scan = std::get_if<request::Scan>(&*request)) check_scope(*scan);
    if (const auto* journal = std::get_if<request::Journal>(&*request)) check_scope(*journal);
  }
  // Not every UTF-16 text is the form of a path, but every path's text
  // reads back as that path.
  if (const auto path = decode_path_text(text)) FUZZ_CHECK(decode_path_text(encode_path_text(*path)) == *path);
  return 0;
}
