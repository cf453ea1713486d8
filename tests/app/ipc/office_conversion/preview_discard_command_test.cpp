// The preview discard through the command layer's library entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "payload/json.h"
#include "probe_answer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Checks that discard_ppt_to_image_preview removes a preview folder only when its contents are as
// expected. The test builds the folder by hand, with a PDF and a manifest describing it, then
// calls the command three times with the same arguments as the folder changes between calls.
class PreviewDiscardCommand : public ::testing::Test {
 protected:
  std::string answer(const Json& args) {
    return office_commands::answer(home_, "discard_ppt_to_image_preview", args);
  }

  test_support::TempHome home_{"ppt-discard-command"};
};

TEST_F(PreviewDiscardCommand, DiscardsAndRefuses) {
  const fs::path dir = home_.documents() / "deck_ppt_to_image_preview";
  fs::create_directories(dir);
  test_support::write_text(dir / "deck.pdf", "%PDF-1.7\n");
  // The folder and PDF paths here repeat those in the arguments, so the manifest and the request
  // agree.
  const Json manifest = {{"artifactKind", "ppt-to-image-preview"},
                         {"temporary", true},
                         {"outputDir", dir.string()},
                         {"outputPath", (dir / "deck.pdf").string()},
                         {"outputFile", "deck.pdf"}};
  test_support::write_text(dir / "manifest.json", manifest.dump());
  const Json args = {{"outputDir", dir.string()},
                     {"outputPath", (dir / "deck.pdf").string()},
                     {"manifestPath", (dir / "manifest.json").string()}};

  // One file beyond the PDF and the manifest is enough for a refusal.
  test_support::write_text(dir / "extra.txt", "x");
  EXPECT_EQ(answer(args), R"({"error":"ppt-render:cleanup-refused"})");
  fs::remove(dir / "extra.txt");
  EXPECT_EQ(answer(args), R"({"ok":null})");
  EXPECT_FALSE(fs::exists(dir));
  // Repeating the discard once the folder is gone answers ok again, not an error.
  EXPECT_EQ(answer(args), R"({"ok":null})");
}

}  // namespace
