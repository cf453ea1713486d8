#pragma once
// A file the front end made, handed over as the raw request body with its
// destination in one header: Base64 of the JSON {directory, fileName}.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::core::file_commands {

inline constexpr std::size_t kMaxBinaryOutputBytes = 536'870'912;  // 512 MiB
inline constexpr std::size_t kMaxOutputHeaderBytes = 8000;

struct BinaryOutputMetadata {
  std::string directory;
  std::string file_name;
};

// The destination of a body of `body_length` bytes, or the error text.
base::Result<BinaryOutputMetadata> validate_output_metadata(std::string_view header, std::size_t body_length);

inline constexpr std::string_view kCannotFinishOutput = "Cannot finish writing output file";

// Body of `write_unique_file_binary`: the checks, then the unique-name writer
// on the runtime's blocking pool, over the one copy of the body that its job
// owns; "Cannot finish writing output file" when that job faults or is
// dropped unrun.
base::Result<std::string> write_unique_file_binary(base::Runtime& runtime, os::Env& env, std::string_view header,
                                                   std::span<const std::uint8_t> body);

}  // namespace native_runtime::core::file_commands

template <>
struct payload::RecordTraits<native_runtime::core::file_commands::BinaryOutputMetadata> {
  using Record = native_runtime::core::file_commands::BinaryOutputMetadata;
  static constexpr std::string_view name = "BinaryOutputMetadata";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{payload::field("directory", &Record::directory), payload::field("fileName", &Record::file_name)};
};
