#pragma once
// The threads of this process, by the name the kernel keeps (15 bytes).
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/file_text.h"

namespace test_support {

inline int threads_named(std::string_view name) {
  const std::string_view kept = name.substr(0, 15);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string comm = read_text(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == kept) ++count;
  }
  return count;
}

}  // namespace test_support
