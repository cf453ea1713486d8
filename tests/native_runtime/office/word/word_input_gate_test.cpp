// The Word input gate on a temporary home's real files and links.
#include "native_runtime/office/word/archive/word_input_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
using test_support::write_text;

class WordInputGate : public ::testing::Test {
 protected:
  // Wraps an accepted path in angle brackets, so the table checks the returned path as well as the
  // verdict and cannot confuse it with an error code.
  std::string code_of(const std::string& path, bool archive = false) {
    auto result = word::open_word_input(home_.env(), path, archive);
    return result ? "<" + result->string() + ">" : result.error();
  }
  fs::path docs() const { return home_.documents(); }

  test_support::TempHome home_{"word-gate"};
};

TEST_F(WordInputGate, Table) {
  write_text(docs() / "Report.DOCX", "docx bytes");
  write_text(docs() / "old.doc", "doc bytes");
  write_text(docs() / "empty.docx", "");
  write_text(docs() / "a.zip", "zip bytes");
  fs::create_directory(docs() / "folder.docx");
  fs::create_directory_symlink(docs(), home_.root() / "docs-link");
  // Links to a valid document, so the link itself is the only reason for its refusal.
  fs::create_symlink(docs() / "Report.DOCX", docs() / "link.docx");
  write_text(docs() / "limit.docx", "");
  // The limit is inclusive: this file is accepted, and one byte more gives the separate
  // "input-too-large" code.
  fs::resize_file(docs() / "limit.docx", word::kMaxWordInputBytes);
  write_text(docs() / "large.docx", "");
  fs::resize_file(docs() / "large.docx", word::kMaxWordInputBytes + 1);

  const std::string report = (docs() / "Report.DOCX").string();
  // The extension is judged before the path: "a.rtf" is relative too, yet it gets the extension
  // code, while "rel/a.docx" gets as far as the path check. A bare ".docx" counts as having no
  // extension. The row with the NUL passes six characters explicitly, because the literal alone
  // would end at the NUL; its path still ends in ".docx".
  const struct {
    std::string path;
    bool archive;
    std::string code;
  } rows[] = {
      {report, false, "<" + report + ">"},
      {(docs() / "old.doc").string(), false, "<" + (docs() / "old.doc").string() + ">"},
      {"a.rtf", false, "word-render:invalid-extension"},
      {(docs() / ".docx").string(), false, "word-render:invalid-extension"},
      {(docs() / "x").string(), false, "word-render:invalid-extension"},
      {report, true, "word-render:invalid-extension"},
      {(docs() / "a.zip").string(), false, "word-render:invalid-extension"},
      {(docs() / "a.zip").string(), true, "<" + (docs() / "a.zip").string() + ">"},
      {"rel/a.docx", false, "word-render:invalid-input"},
      {"C:\\Docs\\a.docx", false, "word-render:invalid-input"},
      {report + std::string("\0.docx", 6), false, "word-render:invalid-input"},
      {(home_.root() / "docs-link" / "Report.DOCX").string(), false, "word-render:invalid-input"},
      {(docs() / "link.docx").string(), false, "word-render:invalid-input"},
      {(docs() / "empty.docx").string(), false, "word-render:invalid-input"},
      {(docs() / "folder.docx").string(), false, "word-render:invalid-input"},
      {(docs() / "missing.docx").string(), false, "word-render:invalid-input"},
      {(docs() / "limit.docx").string(), false, "<" + (docs() / "limit.docx").string() + ">"},
      {(docs() / "large.docx").string(), false, "word-render:input-too-large"},
  };
  for (const auto& row : rows) EXPECT_EQ(code_of(row.path, row.archive), row.code) << row.path;
}

TEST_F(WordInputGate, CanonicalPathWithoutLinks) {
  write_text(docs() / "a.docx", "x");
  // Without the folder "sub" the path cannot be resolved, so ".." is followed on disk and not
  // merely removed from the text.
  EXPECT_EQ(code_of((docs() / "." / "sub" / ".." / "a.docx").string()), "word-render:invalid-input");
  fs::create_directory(docs() / "sub");
  // The accepted path comes back canonical, without "." and "..".
  EXPECT_EQ(code_of((docs() / "." / "sub" / ".." / "a.docx").string()), "<" + (docs() / "a.docx").string() + ">");
}

}  // namespace
