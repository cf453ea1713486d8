#pragma once
// Status of an outside runtime as the front end sees it.
#include <cstdint>
#include <optional>
#include <string>

#include "payload/record.h"

namespace native_runtime::dependencies {

struct RuntimeStatus {
  bool installed = false;
  std::optional<std::string> path;  // display form
  std::uint64_t bytes = 0;
  std::optional<std::string> source;
  std::optional<std::string> version;
};

// {"installed","path","bytes","source","version"} in that order, none as null.
std::string serialize_runtime_status(const RuntimeStatus& status);

}  // namespace native_runtime::dependencies

template <>
struct payload::RecordTraits<native_runtime::dependencies::RuntimeStatus> {
  using T = native_runtime::dependencies::RuntimeStatus;
  static constexpr std::string_view name = "RuntimeStatus";
  static constexpr auto fields = std::tuple{payload::field("installed", &T::installed), payload::field("path", &T::path),
                                            payload::field("bytes", &T::bytes), payload::field("source", &T::source),
                                            payload::field("version", &T::version)};
};
