/*
 * Checks the rules for output file names with tables of inputs and expected results, without
 * touching the disk. One function splits a name into stem and extension; the two validators accept
 * a PDF or an icon archive name and return its stem or its parts, or refuse it with a fixed text.
 */
#include "native_runtime/core/file_commands/output_names.h"

#include <gtest/gtest.h>

namespace {

using namespace native_runtime::core::file_commands;

TEST(OutputNamesTest, SplitsAtTheLastDot) {
  struct Case {
    std::string name;
    // No stem means that the name cannot be split at all. For the extension, nullopt means there
    // is none, while an empty string means the name ends in a dot.
    std::optional<std::string> stem;
    std::optional<std::string> extension;
  };
  // A dot at the very start does not begin an extension, so ".notes" is all stem. In "..a" the
  // second dot splits, leaving "." and "a".
  const std::vector<Case> cases = {
      {"report.pdf", "report", "pdf"}, {"a.tar.gz", "a.tar", "gz"}, {"notes", "notes", std::nullopt},
      {".notes", ".notes", std::nullopt}, {"a.", "a", ""}, {"..a", ".", "a"}, {".a.b", ".a", "b"},
      {".", std::nullopt, std::nullopt}, {"..", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = split_file_name(c.name);
    ASSERT_EQ(parts.has_value(), c.stem.has_value()) << c.name;
    if (!parts) continue;
    EXPECT_EQ(parts->stem, *c.stem) << c.name;
    EXPECT_EQ(parts->extension, c.extension) << c.name;
  }
}

TEST(OutputNamesTest, PdfEnhanceNames) {
  // The longest accepted name has 236 + 4 = 240 bytes. "COM10" and "console" merely begin like the
  // reserved device names and are allowed.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"scan.pdf", "scan"}, {"Scan Final.PDF", "Scan Final"}, {"a .pdf", "a "}, {" a.pdf", " a"}, {"控制.pdf", "控制"},
      {"COM10.pdf", "COM10"}, {"console.pdf", "console"}, {std::string(236, 'a') + ".pdf", std::string(236, 'a')}};
  for (const auto& [name, stem] : accepted) EXPECT_EQ(validate_pdf_enhance_file_name(name).value(), stem) << name;
  // One more letter makes 241 bytes and is refused. Device names are matched as a whole stem and
  // regardless of case, and a further dot in the stem is refused too.
  const std::vector<std::string> refused = {
      std::string("a\0.pdf", 6), std::string(237, 'a') + ".pdf", "a\x1f.pdf", "a\u0085.pdf", "a\x7f.pdf",
      "a<b.pdf", "a>b.pdf", "a:b.pdf", "a\"b.pdf", "a/b.pdf", "a\\b.pdf", "a|b.pdf", "a?b.pdf", "a*b.pdf",
      "/abs.pdf", "", ".pdf", "a.txt", "a", "a..pdf", "a.b.pdf", ".a.pdf", "a.pdf.pdf", "a.pdf ", "CON.pdf", "nul.pdf", "Com1.pdf", "LPT9.pdf",
      "clock$.pdf", "."};
  for (const auto& name : refused)
    EXPECT_EQ(validate_pdf_enhance_file_name(name).error(), "pdf-enhance:output-path") << name;
}

TEST(OutputNamesTest, NamesWithControlsOrDirectionOverridesAreRefused) {
  for (const std::string name : {"a\nb.pdf", "a\u202Efdp.exe.pdf", "a\u2069.pdf", "a\x7f.pdf"}) {
    EXPECT_EQ(validate_pdf_enhance_file_name(name).error(), "pdf-enhance:output-path") << name;
    // Swaps the last three letters for "zip", so the same bad stem reaches the second validator
    // with a fitting extension.
    EXPECT_EQ(validate_icon_archive_name(name.substr(0, name.size() - 3) + "zip").error(),
              "Invalid icon archive file name")
        << name;
  }
}

TEST(OutputNamesTest, IconArchiveNames) {
  auto good = validate_icon_archive_name("icons_20240101.ZIP");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->stem, "icons_20240101");
  // The extension is matched without regard to case but returned as it was written.
  EXPECT_EQ(good->extension, "ZIP");
  // The text depends on what is wrong. Bytes that are not UTF-8 make the name invalid in the stem,
  // but in the extension they just fail to match "zip". ".zip" is a stem without an extension, so
  // it lacks the required one.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string("a\0.zip", 6), "Invalid icon archive file name"},
      {"/abs.zip", "Icon archive file name must not contain a path"},
      {"dir/a.zip", "Icon archive file name must not contain a path"},
      {"", "Icon archive file name must not contain a path"},
      {".", "Invalid icon archive file name"},
      {"..", "Invalid icon archive file name"},
      {"\xFF\xFE.zip", "Invalid icon archive file name"},
      {"icons.\xFF", "Icon archive file must use .zip"},
      {".zip", "Icon archive file must use .zip"},
      {"icons", "Icon archive file must use .zip"},
      {"icons.tar", "Icon archive file must use .zip"},
      {"icons.", "Icon archive file must use .zip"},
  };
  for (const auto& [name, text] : refused) EXPECT_EQ(validate_icon_archive_name(name).error(), text) << name;
}

}  // namespace
