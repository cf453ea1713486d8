#pragma once
// Typed frames: a message family's reader and writer over the framing of
// frame.h. Include this in the source files of a message family only (it
// brings in the payload readers); their own headers stay light.
//
//   base::Result<WorkerRequest> read_worker_request(FrameStream& in) {
//     return read_frame<WorkerRequest>(in);
//   }
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/worker/frame.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::file_search {

// One message of type T from a frame's text, read strictly: the record rules
// of T (required and unknown members, integer ranges; a tag anywhere in the
// object, or the array form), and check_frame_json. Any failure is
// "file-search:protocol"; the reader's own wording never leaves here.
template <class T>
base::Result<T> decode_frame_json(std::string_view text) {
  if (!check_frame_json(text)) return base::fail(std::string(kProtocol));
  auto value = payload::from_text<T>(text);
  if (!value) return base::fail(std::string(kProtocol));
  return value;
}

// The compact text of a message, built in a buffer that starts at 128 bytes.
template <class T>
std::string encode_frame_json(const T& message) {
  return payload::to_json(message);
}

template <class T>
base::Result<T> read_frame(FrameStream& stream) {
  auto text = read_frame_payload(stream);
  if (!text) return base::fail(std::move(text.error()));
  return decode_frame_json<T>(*text);
}

// `flush` is set by the instances whose stream buffers (the worker's
// standard output).
template <class T>
base::Status write_frame(FrameStream& stream, const T& message, bool flush) {
  return write_frame_payload(stream, encode_frame_json(message), flush);
}

}  // namespace native_runtime::file_search
