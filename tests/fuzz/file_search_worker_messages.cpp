// Frames between the program and a file-system worker child, as either side
// reads them: a message that reads writes back to text that reads as the
// same message; the strict check refuses whatever it refuses for the typed
// readers too; a decoded path always passes the worker's path rules.
#include <cstdint>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/worker/frame.h"
#include "native_runtime/file_search/worker/worker_messages.h"
#include "native_runtime/file_search/worker/worker_path.h"

using namespace native_runtime::file_search;

namespace {

template <class Message, class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  const auto message = parse(text);
  if (!check_frame_json(text)) FUZZ_CHECK(!message);
  if (!message) {
    FUZZ_CHECK(message.error() == "file-search:protocol");
    return;
  }
  const auto again = parse(write(*message));
  FUZZ_CHECK(again && *again == *message);
}

void check_path(const PathBytes& bytes) {
  const auto path = decode_worker_path(bytes);
  if (!path) {
    FUZZ_CHECK(path.error() == "file-search:scope" || path.error() == "file-search:cache");
    return;
  }
  FUZZ_CHECK(validate_worker_path(*path));
  FUZZ_CHECK(path->size() <= kMaxWorkerPathTextBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  round_trip<WorkerRequest>(text, parse_worker_request, serialize_worker_request);
  round_trip<WorkerResponse>(text, parse_worker_response, serialize_worker_response);
  if (const auto response = parse_worker_response(text)) {
    if (const auto* files = std::get_if<worker_response::Files>(&*response)) {
      for (const auto& row : files->rows) check_path(row.path);
    } else if (const auto* normalized = std::get_if<worker_response::Normalized>(&*response)) {
      check_path(normalized->path);
    }
  }
  check_path(PathBytes(data, data + size));
  return 0;
}
