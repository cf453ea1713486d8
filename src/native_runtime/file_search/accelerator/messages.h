/*
 * Declares the link's messages as plain structs gathered in two variants, and then, in namespace
 * payload, the tables that map them to JSON. The generic codec has nothing but these tables to go
 * by: the "kind" tag selects a variant alternative, and each field entry joins a JSON key to a
 * member. A change to a struct or variant therefore needs the matching change in its table, on
 * both ends of the link. Reading by the tables checks form alone; the limits declared here are
 * applied by validate_accelerator_request.
 */
#pragma once
// The accelerator link's vocabulary: `AcceleratorRequest` from the program,
// `AcceleratorResponse` from the service, each one frame of frame.h, tagged by
// "kind". Paths travel as path text: the UTF-16LE bytes of path_codec.h in
// standard, padded Base64. A volume is named by its mount point, sent as path
// text like the roots.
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
// A declaration is enough, since the functions below take the stream by reference.
class FrameStream;
}

namespace native_runtime::file_search::accelerator {

// Compared for equality, not as a minimum: a Hello with version 3 or 5 is refused just the same.
inline constexpr std::uint32_t kProtocolVersion = 4;
// At least one root is required as well; an empty list is refused.
inline constexpr std::size_t kMaxRoots = 32;
// Counts Base64 characters, not path characters: 90000 of them carry 67500 bytes, or 33750 UTF-16
// units. The volume's mount point has the same limit.
inline constexpr std::size_t kMaxRootTextBytes = 90000;
// The sum over all roots of one request. With the full 32 roots this leaves 8192 characters for
// each on average, so it is reached long before 32 roots of the largest size.
inline constexpr std::size_t kMaxAllRootsTextBytes = 262144;
// The exact length, not an upper limit; each character must be a hex digit.
inline constexpr std::size_t kNonceDigits = 32;

namespace request {
// The defaults do not pass validation: version 0, process 0 and an empty nonce are each refused,
// so a Hello with a member left unset is not accepted.
struct Hello {
  std::uint32_t version = 0;
  std::uint32_t process = 0;
  std::string nonce;
  bool operator==(const Hello&) const = default;
};
// Shares the members drive, roots and policy with Journal. The validation template reaches them by
// name, so renaming one means changing both structs and the template.
struct Scan {
  std::string drive;  // path text of the volume's mount point
  std::vector<std::string> roots;
  std::optional<Spec> policy;
  bool operator==(const Scan&) const = default;
};
// Adds a position, id and usn, to what Scan has; their types are those of journal_id and next_usn
// in Done. The shared volume checks do not look at the position.
struct Journal {
  std::string drive;
  std::uint64_t id = 0;
  std::int64_t usn = 0;
  std::vector<std::string> roots;
  std::optional<Spec> policy;
  bool operator==(const Journal&) const = default;
};
// Still needs its comparison operator, because comparing two variants requires one from each
// alternative.
struct Stop {
  bool operator==(const Stop&) const = default;
};
}  // namespace request

using AcceleratorRequest = std::variant<request::Hello, request::Scan, request::Journal, request::Stop>;

// One file entry.
struct Metadata {
  std::string path;  // path text
  // Absent differs from 0, which is the size of an empty file.
  std::optional<std::uint64_t> size;
  // Unsigned, so a time before 1970 has no value here.
  std::optional<std::uint64_t> modified;  // whole seconds since 1970
  bool deleted = false;
  bool directory = false;
  bool operator==(const Metadata&) const = default;
};

// Travels as a name from EnumTraits below, not as a number. A new reason needs an entry in both
// arrays there and a larger size for each.
enum class RescanReason {
  JournalUnavailable,
  JournalExpired,
  JournalRead,
  MetadataChanged,
  ParentUnavailable,
  AccessChanged,
  PathInvalid,
  MetadataUnavailable,
  DirectoryHistoryLimit,
};

namespace response {
struct Ready {
  std::uint32_t version = 0;
  std::string nonce;
  bool operator==(const Ready&) const = default;
};
struct Files {
  std::vector<Metadata> items;
  bool operator==(const Files&) const = default;
};
struct Progress {
  std::uint64_t records = 0;
  bool operator==(const Progress&) const = default;
};
// The two journal values are optional independently of each other, so a reader has to test each
// before using it.
struct Done {
  std::uint32_t serial = 0;
  std::optional<std::uint64_t> journal_id;
  std::optional<std::int64_t> next_usn;
  bool operator==(const Done&) const = default;
};
struct Rescan {
  RescanReason reason = RescanReason::JournalUnavailable;
  bool operator==(const Rescan&) const = default;
};
// The code is free text rather than an enum, so a code the reader does not know still parses.
struct Error {
  std::string code;
  bool operator==(const Error&) const = default;
};
}  // namespace response

using AcceleratorResponse = std::variant<response::Ready, response::Files, response::Progress, response::Done,
                                         response::Rescan, response::Error>;

// Path text of a POSIX path, and back. Only canonical Base64 of an even byte
// count decodes; anything else is "file-search:protocol".
std::string encode_path_text(std::string_view path);
// Undoes encode_path_text: "LwBhAA==" gives "/a". It does not ask whether the path is absolute or
// exists; validate_accelerator_request makes further checks on the volume.
base::Result<std::string> decode_path_text(std::string_view text);

// Compact JSON, "kind" first, absent values as null; the strict readers refuse
// what the records do not declare ("file-search:protocol").
std::string serialize_accelerator_request(const AcceleratorRequest& request);
std::string serialize_accelerator_response(const AcceleratorResponse& response);
// Success means the JSON has the declared form. Root counts, lengths and the nonce are still
// unchecked at this point.
base::Result<AcceleratorRequest> parse_accelerator_request(std::string_view text);
base::Result<AcceleratorResponse> parse_accelerator_response(std::string_view text);

// The checks the service makes on every request before acting on it:
// "file-search:protocol", or the policy builder's own error.
base::Status validate_accelerator_request(const AcceleratorRequest& request);

// The four framed instances; a stream failure is
// "file-search:service-disconnected", a bad frame "file-search:protocol".
base::Status send_accelerator_request(FrameStream& stream, const AcceleratorRequest& request);
base::Result<AcceleratorResponse> read_accelerator_response(FrameStream& stream);
// Like parsing, this leaves the limits to a separate call of validate_accelerator_request.
base::Result<AcceleratorRequest> read_accelerator_request(FrameStream& stream);
base::Status write_accelerator_response(FrameStream& stream, const AcceleratorResponse& response);

}  // namespace native_runtime::file_search::accelerator

namespace payload {

// Pattern for the record tables below: each field pairs a JSON key with a pointer to the member,
// and deny_unknown makes a key outside the list an error. A member that is left out of the tuple
// compiles but does not travel.
template <>
struct RecordTraits<native_runtime::file_search::accelerator::request::Hello> {
  using T = native_runtime::file_search::accelerator::request::Hello;
  static constexpr std::string_view name = "variant AcceleratorRequest::Hello";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("process", &T::process), field("nonce", &T::nonce)};
};
template <>
struct RecordTraits<native_runtime::file_search::accelerator::request::Scan> {
  using T = native_runtime::file_search::accelerator::request::Scan;
  static constexpr std::string_view name = "variant AcceleratorRequest::Scan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("drive", &T::drive), field("roots", &T::roots), field("policy", &T::policy)};
};
// Both ends must know the same keys: since unknown ones are refused, a field added on one side
// alone breaks the exchange.
template <>
struct RecordTraits<native_runtime::file_search::accelerator::request::Journal> {
  using T = native_runtime::file_search::accelerator::request::Journal;
  static constexpr std::string_view name = "variant AcceleratorRequest::Journal";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("drive", &T::drive), field("id", &T::id), field("usn", &T::usn),
                                            field("roots", &T::roots), field("policy", &T::policy)};
};
// No members: whatever else a stop carries is ignored.
template <>
struct RecordTraits<native_runtime::file_search::accelerator::request::Stop> {
  static constexpr std::string_view name = "variant AcceleratorRequest::Stop";
  static constexpr auto fields = std::tuple{};
};
// Tags and alternatives correspond by position: index 0 is "hello" and Hello, index 3 is "stop"
// and Stop. Swapping "scan" and "journal" here would still compile but pair each tag with the
// wrong record.
template <>
struct TaggedTraits<native_runtime::file_search::accelerator::AcceleratorRequest> {
  static constexpr std::string_view name = "AcceleratorRequest";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> names{"hello", "scan", "journal", "stop"};
};

// Used for each element of the items in Files, so an unknown key in one entry is an error there
// too.
template <>
struct RecordTraits<native_runtime::file_search::accelerator::Metadata> {
  using T = native_runtime::file_search::accelerator::Metadata;
  static constexpr std::string_view name = "Metadata";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("path", &T::path), field("size", &T::size),
                                            field("modified", &T::modified), field("deleted", &T::deleted),
                                            field("directory", &T::directory)};
};

// Names and values are parallel arrays: index 4 pairs "parent-unavailable" with ParentUnavailable.
// The compiler accepts too few entries and zero-fills the rest, so a forgotten value would
// silently become JournalUnavailable, the enumerator with value 0.
template <>
struct EnumTraits<native_runtime::file_search::accelerator::RescanReason> {
  using R = native_runtime::file_search::accelerator::RescanReason;
  static constexpr std::string_view name = "RescanReason";
  static constexpr std::array<std::string_view, 9> names{
      "journal-unavailable", "journal-expired",    "journal-read",         "metadata-changed",       "parent-unavailable",
      "access-changed",      "path-invalid",       "metadata-unavailable", "directory-history-limit"};
  static constexpr std::array<R, 9> values{R::JournalUnavailable, R::JournalExpired,     R::JournalRead,
                                           R::MetadataChanged,    R::ParentUnavailable,  R::AccessChanged,
                                           R::PathInvalid,        R::MetadataUnavailable, R::DirectoryHistoryLimit};
};

template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Ready> {
  using T = native_runtime::file_search::accelerator::response::Ready;
  static constexpr std::string_view name = "variant AcceleratorResponse::Ready";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("version", &T::version), field("nonce", &T::nonce)};
};
template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Files> {
  using T = native_runtime::file_search::accelerator::response::Files;
  static constexpr std::string_view name = "variant AcceleratorResponse::Files";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("items", &T::items)};
};
template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Progress> {
  using T = native_runtime::file_search::accelerator::response::Progress;
  static constexpr std::string_view name = "variant AcceleratorResponse::Progress";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("records", &T::records)};
};
// The JSON keys are spelled as the members are, with underscores, unlike the hyphens in the reason
// names.
template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Done> {
  using T = native_runtime::file_search::accelerator::response::Done;
  static constexpr std::string_view name = "variant AcceleratorResponse::Done";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("serial", &T::serial), field("journal_id", &T::journal_id), field("next_usn", &T::next_usn)};
};
// The reason is written by its EnumTraits name, for example "journal-expired".
template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Rescan> {
  using T = native_runtime::file_search::accelerator::response::Rescan;
  static constexpr std::string_view name = "variant AcceleratorResponse::Rescan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("reason", &T::reason)};
};
template <>
struct RecordTraits<native_runtime::file_search::accelerator::response::Error> {
  using T = native_runtime::file_search::accelerator::response::Error;
  static constexpr std::string_view name = "variant AcceleratorResponse::Error";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("code", &T::code)};
};
// The order must follow the AcceleratorResponse variant, from "ready" at 0 to "error" at 5; a new
// response goes into both at the same place, with the array size raised.
template <>
struct TaggedTraits<native_runtime::file_search::accelerator::AcceleratorResponse> {
  static constexpr std::string_view name = "AcceleratorResponse";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 6> names{"ready", "files", "progress", "done", "rescan", "error"};
};

}  // namespace payload
