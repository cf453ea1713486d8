/*
 * Helpers that report their own failed expectation and then return a default value, so the calling
 * test carries on with its remaining checks.
 */
#pragma once
// Helpers of the record suites: parsed values, expected failure texts, and a
// private temporary folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "payload/read.h"
#include "support/temp_home.h"

namespace records_test {

using payload::Json;

inline Json parse(std::string_view text) {
  auto value = payload::parse_json(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error());
  return value ? *value : Json();
}

// A read that wrongly succeeds yields an empty string, so the caller's comparison fails as well.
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

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("records") {}
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const auto file = path() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes the content
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
};

}  // namespace records_test
