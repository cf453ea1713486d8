#pragma once
// The disk_space command's request: camelCase keys, unknown keys refused, a
// null read as absent, or an array of the six values in this order.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "payload/record.h"

namespace native_runtime::disk_space {

struct Request {
  std::string action;
  std::string job_id;
  std::optional<std::string> root;
  std::optional<std::uint64_t> node_id;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
};

}  // namespace native_runtime::disk_space

template <>
struct payload::RecordTraits<native_runtime::disk_space::Request> {
  using R = native_runtime::disk_space::Request;
  static constexpr std::string_view name = "Request";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{payload::field("action", &R::action), payload::field("jobId", &R::job_id),
                 payload::field("root", &R::root),     payload::field("nodeId", &R::node_id),
                 payload::field("offset", &R::offset), payload::field("limit", &R::limit)};
};
