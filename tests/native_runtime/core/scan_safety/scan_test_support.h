#pragma once
// Small helpers of the scan-safety suites.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "support/file_text.h"

namespace scan_safety_test {

// A file with its folders made as needed.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  test_support::write_text(path, text);
}

// "passes", or the check's sentence.
inline std::string error_of(const base::Status& status) { return status ? std::string("passes") : status.error(); }
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

}  // namespace scan_safety_test
