#pragma once
// Saving front-end content into a folder without ever overwriting a file:
// each candidate name is created only if it is still free (O_EXCL), and a
// taken name moves on to the next number ("report_1.pdf", "report_2.pdf" ...).
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::file_commands {

inline constexpr int kUniqueNameAttempts = 10'000;
inline constexpr std::size_t kMaxPairedOutputBytes = 10'485'760;  // 10 MiB each

struct UniqueFilePairResult {
  std::string first_path;
  std::string second_path;
};

// Body of `write_unique_file_bytes` (also the save step of quick screenshot):
// the path written, as the folder text joined with the chosen name.
base::Result<std::string> write_unique_file_bytes(os::Env& env, const std::string& directory,
                                                  const std::string& file_name, const std::vector<std::uint8_t>& bytes);

// Body of `write_unique_file_pair`: both files under one shared number.
base::Result<UniqueFilePairResult> write_unique_file_pair(os::Env& env, const std::string& directory,
                                                          const std::string& first_file_name,
                                                          const std::vector<std::uint8_t>& first_bytes,
                                                          const std::string& second_file_name,
                                                          const std::vector<std::uint8_t>& second_bytes);

}  // namespace native_runtime::core::file_commands

template <>
struct payload::RecordTraits<native_runtime::core::file_commands::UniqueFilePairResult> {
  using Result = native_runtime::core::file_commands::UniqueFilePairResult;
  static constexpr std::string_view name = "UniqueFilePairResult";
  static constexpr auto fields = std::tuple{payload::field("first_path", &Result::first_path),
                                            payload::field("second_path", &Result::second_path)};
};
