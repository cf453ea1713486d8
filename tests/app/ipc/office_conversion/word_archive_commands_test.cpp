// inspect_word_zip and inspect_word_history through the command layer's
// library entry: the answers are the JSON values themselves, keys in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "office_fixtures.h"
#include "os/digest.h"
#include "payload/json.h"
#include "probe_answer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Checks the two read-only Word queries, one listing the documents in a zip and one reporting the
// state of earlier conversions. Each test writes small files into the temporary home, computes the
// expected SHA-256 itself and compares the whole answer, so key order counts too.
class WordArchiveCommands : public ::testing::Test {
 protected:
  std::string answer(std::string_view command, const Json& args) {
    return office_commands::answer(home_, command, args);
  }

  test_support::TempHome home_{"word-commands"};
};

TEST_F(WordArchiveCommands, InspectWordZip) {
  const fs::path archive = home_.documents() / "docs.zip";
  // Only the .docx is listed, with size 5 for the five bytes of "first"; the picture shows up as
  // skipped 1.
  office_test::write_zip(archive, {{"docs/Q1.docx", "first"}, {"img/a.png", "png"}});
  // Hashes the bytes of the finished zip, so it has to follow write_zip.
  const std::string hash = *os::sha256_hex(test_support::read_text(archive));
  EXPECT_EQ(answer("inspect_word_zip", {{"path", archive.string()}}),
            R"({"ok":{"archivePath":")" + archive.string() + R"(","archiveHash":")" + hash +
                R"(","entries":[{"entryName":"docs/Q1.docx","size":5}],"skipped":1}})");
  // a.txt is never created, so the extension is refused without the file having to exist.
  EXPECT_EQ(answer("inspect_word_zip", {{"path", (home_.documents() / "a.txt").string()}}),
            R"({"error":"word-render:invalid-extension"})");
}

TEST_F(WordArchiveCommands, InspectWordHistory) {
  test_support::write_text(home_.documents() / "a.docx", "a");
  const std::string digest = *os::sha256_hex(std::string_view("a"));
  // The first item exists and carries its matching hash; the second has neither file nor hash and
  // comes back as missing with a null sourceHash.
  const Json items = Json::array({{{"inputPath", (home_.documents() / "a.docx").string()}, {"sourceHash", digest}},
                                  {{"inputPath", (home_.documents() / "gone.docx").string()}}});
  // Neither item names an output, which is reported as missing with 0 bytes.
  EXPECT_EQ(answer("inspect_word_history", {{"items", items}}),
            R"({"ok":[{"sourceState":"available","sourceHash":")" + digest +
                R"(","outputState":"missing","outputBytes":0},)"
                R"({"sourceState":"missing","sourceHash":null,"outputState":"missing","outputBytes":0}]})");
  // An empty list is an error, not an empty result.
  EXPECT_EQ(answer("inspect_word_history", {{"items", Json::array()}}), R"({"error":"word-render:history-invalid"})");
}

}  // namespace
