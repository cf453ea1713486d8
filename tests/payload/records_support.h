#pragma once
// Helpers of the record suites: parsed values, expected failure texts, and a
// private temporary folder per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "payload/read.h"

namespace records_test {

using payload::Json;

inline Json parse(std::string_view text) {
  auto value = payload::parse_json(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error());
  return value ? *value : Json();
}

template <class T>
std::string value_error(std::string_view text) {
  auto r = payload::from_value<T>(parse(text));
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

struct Case {
  const char* input;
  const char* expected;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plovarix-records-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace records_test
