#pragma once
// The messages between the program and a file-system worker child: one
// `WorkerRequest` (tag "action") on the child's standard input, then
// `WorkerResponse`s (tag "kind") on its standard output, each one frame of
// frame.h. Paths travel as the UTF-16LE bytes of path_codec.h, written as
// arrays of numbers; absent values are written as null, the tag first.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "payload/record.h"

namespace native_runtime::file_search {

class FrameStream;

using PathBytes = std::vector<std::uint8_t>;

// One scanned file (rows never name folders).
struct Row {
  PathBytes path;
  std::optional<std::uint64_t> size;      // none for a symbolic link
  std::optional<std::uint64_t> modified;  // whole seconds since 1970; none before
  bool operator==(const Row&) const = default;
};

namespace worker_request {
struct Normalize {
  PathBytes path;
  bool operator==(const Normalize&) const = default;
};
struct Scan {
  PathBytes path;
  std::optional<Spec> policy;  // none: nothing is excluded
  bool operator==(const Scan&) const = default;
};
struct Reveal {
  PathBytes path;
  PathBytes root;
  bool operator==(const Reveal&) const = default;
};
struct Thumbnail {
  PathBytes path;
  PathBytes root;
  bool operator==(const Thumbnail&) const = default;
};
}  // namespace worker_request

namespace worker_response {
struct Normalized {
  PathBytes path;
  bool operator==(const Normalized&) const = default;
};
struct Files {
  std::vector<Row> rows;
  bool operator==(const Files&) const = default;
};
struct Thumbnail {
  std::optional<std::vector<std::uint8_t>> image;
  bool operator==(const Thumbnail&) const = default;
};
struct Done {
  std::uint64_t skipped = 0;
  bool operator==(const Done&) const = default;
};
// Carries nothing: the parent cannot learn more than that the request failed.
struct Error {
  bool operator==(const Error&) const = default;
};
}  // namespace worker_response

using WorkerRequest = std::variant<worker_request::Normalize, worker_request::Scan, worker_request::Reveal,
                                   worker_request::Thumbnail>;
using WorkerResponse = std::variant<worker_response::Normalized, worker_response::Files, worker_response::Thumbnail,
                                    worker_response::Done, worker_response::Error>;

// Compact JSON, members in declared order.
std::string serialize_worker_request(const WorkerRequest& request);
std::string serialize_worker_response(const WorkerResponse& response);
// The strict readers of frame_json.h; any refusal is "file-search:protocol".
base::Result<WorkerRequest> parse_worker_request(std::string_view text);
base::Result<WorkerResponse> parse_worker_response(std::string_view text);

// The child's two framed instances. Reading: a stream that fails or ends early
// is "file-search:service-disconnected", a bad length or text
// "file-search:protocol". Writing flushes after every frame; an empty or
// oversized text is "file-search:protocol" (nothing written), a failed write
// "file-search:service-disconnected".
base::Result<WorkerRequest> read_worker_request(FrameStream& input);
base::Status write_worker_response(FrameStream& output, const WorkerResponse& response);

}  // namespace native_runtime::file_search

namespace payload {

template <>
struct RecordTraits<native_runtime::file_search::Row> {
  using Row = native_runtime::file_search::Row;
  static constexpr std::string_view name = "Row";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &Row::path), field("size", &Row::size),
                                            field("modified", &Row::modified)};
};

template <>
struct RecordTraits<native_runtime::file_search::worker_request::Normalize> {
  using T = native_runtime::file_search::worker_request::Normalize;
  static constexpr std::string_view name = "variant WorkerRequest::Normalize";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_request::Scan> {
  using T = native_runtime::file_search::worker_request::Scan;
  static constexpr std::string_view name = "variant WorkerRequest::Scan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path), field("policy", &T::policy)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_request::Reveal> {
  using T = native_runtime::file_search::worker_request::Reveal;
  static constexpr std::string_view name = "variant WorkerRequest::Reveal";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path), field("root", &T::root)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_request::Thumbnail> {
  using T = native_runtime::file_search::worker_request::Thumbnail;
  static constexpr std::string_view name = "variant WorkerRequest::Thumbnail";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path), field("root", &T::root)};
};
template <>
struct TaggedTraits<native_runtime::file_search::WorkerRequest> {
  static constexpr std::string_view name = "WorkerRequest";
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 4> names{"normalize", "scan", "reveal", "thumbnail"};
};

template <>
struct RecordTraits<native_runtime::file_search::worker_response::Normalized> {
  using T = native_runtime::file_search::worker_response::Normalized;
  static constexpr std::string_view name = "variant WorkerResponse::Normalized";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_response::Files> {
  using T = native_runtime::file_search::worker_response::Files;
  static constexpr std::string_view name = "variant WorkerResponse::Files";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("rows", &T::rows)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_response::Thumbnail> {
  using T = native_runtime::file_search::worker_response::Thumbnail;
  static constexpr std::string_view name = "variant WorkerResponse::Thumbnail";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("image", &T::image)};
};
template <>
struct RecordTraits<native_runtime::file_search::worker_response::Done> {
  using T = native_runtime::file_search::worker_response::Done;
  static constexpr std::string_view name = "variant WorkerResponse::Done";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("skipped", &T::skipped)};
};
// No members: whatever else an error carries is ignored.
template <>
struct RecordTraits<native_runtime::file_search::worker_response::Error> {
  static constexpr std::string_view name = "variant WorkerResponse::Error";
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedTraits<native_runtime::file_search::WorkerResponse> {
  static constexpr std::string_view name = "WorkerResponse";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 5> names{"normalized", "files", "thumbnail", "done", "error"};
};

}  // namespace payload
