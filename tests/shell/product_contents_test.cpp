// What the shipped program is linked from: the display-less backend with its
// fault injection, and the stand-in places of the tests, belong to the tests
// and the IPC probe only. The probe
// program is read the same way, so that the names looked for stay true.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/gui_process.h"

namespace {

using namespace std::chrono_literals;

// Demangled symbols of the backend's classes.
std::vector<std::string> headless_symbols(const std::string& program) {
  auto out = test_support::run_program("/usr/bin/nm", {"-C", program}, {}, 120s);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_FALSE(out->timed_out);
  EXPECT_FALSE(out->lines.empty()) << out->errors;
  std::vector<std::string> found;
  for (const auto& line : out->lines) {
    if (line.find("shell::HeadlessApp") != std::string::npos ||
        line.find("shell::headless_detail::") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// Operation names only the backend's window records write.
std::set<std::string> headless_texts(const std::string& program) {
  auto out = test_support::run_program("/usr/bin/strings", {"-a", program}, {}, 120s);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_FALSE(out->timed_out);
  std::set<std::string> found;
  for (const auto& line : out->lines) {
    if (line == "native_clear_clip_region" || line == "surface_create") found.insert(line);
  }
  return found;
}

TEST(ProductContents, TheProgramHoldsNoHeadlessBackend) {
  const auto symbols = headless_symbols(PLOVARIX_PRODUCT_EXE);
  EXPECT_TRUE(symbols.empty()) << symbols.size() << " symbols, first: " << symbols.front();
  const auto texts = headless_texts(PLOVARIX_PRODUCT_EXE);
  EXPECT_TRUE(texts.empty()) << *texts.begin();
}

// The names scripts/check-test-hooks looks for in the shipped program are
// the ones the test programs read (the release test itself runs the script).
TEST(ProductContents, TheTestProgramsReadTheStandInVariables) {
  auto out = test_support::run_program("/usr/bin/strings", {"-a", PLOVARIX_PROBE_EXE}, {}, 120s);
  ASSERT_TRUE(out) << out.error();
  std::set<std::string> found;
  for (const auto& line : out->lines) {
    for (const char* name : {"PLOVARIX_TEST_ELEVATION_HELPER", "PLOVARIX_TEST_CLEANUP_ROOT",
                             "PLOVARIX_TEST_WHISPER_FOLDER", "PLOVARIX_ACCELERATOR_ROOT",
                             "PLOVARIX_ACCELERATOR_IMAGE_ROOT"}) {
      if (line == name) found.insert(name);
    }
  }
  EXPECT_EQ(found.size(), 5u);
}

TEST(ProductContents, TheProbeHoldsTheHeadlessBackend) {
  EXPECT_FALSE(headless_symbols(PLOVARIX_PROBE_EXE).empty());
  EXPECT_EQ(headless_texts(PLOVARIX_PROBE_EXE), (std::set<std::string>{"native_clear_clip_region", "surface_create"}));
}

}  // namespace
