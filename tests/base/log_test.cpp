/*
 * Checks the log file and the short codes made from error messages. The log is shared by the whole
 * process: init opens it with a folder, the write calls take no handle, and shutdown closes it. A
 * test that calls init must therefore also shut the log down before the next init.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;

TEST(Log, LinesNameTheirTargetAndRollAtLimit) {
  const fs::path dir = fs::path(testing::TempDir()) / "plovarix-log-test";
  // Files left from an earlier run would upset the count of files below.
  fs::remove_all(dir);
  base::log::Options options;
  options.folder = dir;
  options.to_stdout = false;
  ASSERT_TRUE(base::log::init(options));
  base::log::warn("native_runtime::runner", "Unable to hide main window after system close request");
  base::log::debug("native_runtime::runner", "below the level");
  const auto file = dir / "plovarix-desktop.log";
  // Read while the log is still open, so a line must reach the file without waiting for shutdown.
  const auto first = test_support::read_text(file);
  EXPECT_NE(first.find("[WARN][native_runtime::runner] Unable to hide main window after system close request"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("below the level"), std::string::npos);

  const std::string line(200, 'x');
  // 600 lines of 200 characters make at least 120,000 bytes, which must be more than kMaxFileBytes
  // for the file to roll. Raising that limit means writing more here.
  for (int i = 0; i < 600; ++i) base::log::info("t", line);
  base::log::shutdown();
  EXPECT_LE(fs::file_size(file), base::log::kMaxFileBytes);
  EXPECT_TRUE(fs::exists(dir / "plovarix-desktop.1.log"));
  EXPECT_LE(fs::file_size(dir / "plovarix-desktop.1.log"), base::log::kMaxFileBytes);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the current file and one old one
  // The folder is the user's alone, also when it was there before.
  fs::permissions(dir, fs::perms::all);
  ASSERT_TRUE(base::log::init(options));
  base::log::shutdown();
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The message is cut at a colon followed by a space, so paths and system texts behind it are
// dropped. "window:main-only" has no space after its colon and stays whole.
TEST(Log, FailureCodesLeaveOutTheDetail) {
  const struct {
    const char* message;
    const char* code;
  } cases[] = {
      {"Path outside allowed directories", "Path outside allowed directories"},
      {"Cannot access output folder: No such file or directory (os error 2)", "Cannot access output folder"},
      {"window:main-only", "window:main-only"},
      {"Failed to open file: /home/user/secret.txt", "Failed to open file"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::log::failure_code(c.message), c.code) << c.message;
  // A message without such a colon is cut to 80 characters.
  EXPECT_EQ(base::log::failure_code(std::string(200, 'x')), std::string(80, 'x'));
}

}  // namespace
