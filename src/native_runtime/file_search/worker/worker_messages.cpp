/*
 * Turns worker requests and responses into JSON text and back, and moves them as frames over a
 * stream, by handing each call to the templates of frame_json.h with the message type filled in.
 */
#include "native_runtime/file_search/worker/worker_messages.h"

#include "native_runtime/file_search/worker/frame_json.h"

namespace native_runtime::file_search {

std::string serialize_worker_request(const WorkerRequest& request) { return encode_frame_json(request); }

std::string serialize_worker_response(const WorkerResponse& response) { return encode_frame_json(response); }

base::Result<WorkerRequest> parse_worker_request(std::string_view text) {
  return decode_frame_json<WorkerRequest>(text);
}

base::Result<WorkerResponse> parse_worker_response(std::string_view text) {
  return decode_frame_json<WorkerResponse>(text);
}

base::Result<WorkerRequest> read_worker_request(FrameStream& input) { return read_frame<WorkerRequest>(input); }

// The `true` asks for the flush, without which an answer could sit in a buffer while the parent
// waits for it.
base::Status write_worker_response(FrameStream& output, const WorkerResponse& response) {
  return write_frame(output, response, true);
}

}  // namespace native_runtime::file_search
