/*
 * Checks two functions that write finished output into a folder without replacing what is there:
 * one stores a single file, the other two files under one shared number. A request passes text and
 * name checks, then the allowed-folder check and the creation of the folder, and then numbered
 * names are tried until one is free. The tests tell how far a refused request got from its error
 * text and from whether the folder exists afterwards.
 */
#include "native_runtime/core/file_commands/unique_output.h"

#include "native_runtime/core/data_folder/test_home.h"
#include "payload/write.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

class UniqueOutputTest : public TestHome {
 protected:
  // The braces select the vector's iterator-range constructor, so the text is copied byte for byte
  // with no terminator added.
  static std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
};

TEST_F(UniqueOutputTest, TakesTheNextFreeNumber) {
  write_text(documents() / "report.pdf", "zero");
  write_text(documents() / "report_1.pdf", "one");
  // report.pdf and report_1.pdf are both taken, so the search arrives at report_2.pdf and leaves
  // the existing files as they were.
  auto path = write_unique_file_bytes(env_, documents().string(), "report.pdf", bytes_of("two"));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (documents() / "report_2.pdf").string());
  EXPECT_EQ(read_text(documents() / "report_2.pdf"), "two");
  EXPECT_EQ(read_text(documents() / "report.pdf"), "zero");

  struct Case {
    std::string name;
    std::string expected_name;
  };
  write_text(documents() / "notes", "");
  write_text(documents() / ".notes", "");
  write_text(documents() / "a.", "");
  // The number goes before the last dot, so "a." becomes "a_1.". A leading dot does not start an
  // extension, so ".notes" becomes ".notes_1". A free name is kept as it is.
  for (const Case& c : std::vector<Case>{{"notes", "notes_1"}, {".notes", ".notes_1"}, {"a.", "a_1."},
                                         {"fresh.txt", "fresh.txt"}}) {
    // The folder is given with a trailing slash, and the returned path must not double it. The
    // empty content is valid and yields a file of 0 bytes.
    auto written = write_unique_file_bytes(env_, documents().string() + "/", c.name, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, documents().string() + "/" + c.expected_name);
    EXPECT_EQ(fs::file_size(documents() / c.expected_name), 0u);
  }
}

TEST_F(UniqueOutputTest, NameAndFolderChecks) {
  write_text(documents() / "plain", "x");
  struct Case {
    std::string directory;
    std::string name;
    std::string expected;
  };
  // Rows with two faults show the order of the checks: "sub/a.txt" in a folder outside the allowed
  // ones reports the name, while a plain name there reports the folder. An empty name counts as
  // one that contains a path. The product's own data folder is refused like an outside one.
  const std::vector<Case> cases = {
      {documents().string() + std::string("\0x", 2), "a.txt", "Invalid path"},
      {documents().string(), std::string("a\0.txt", 6), "Invalid path"},
      {(outside_ / "new").string(), "sub/a.txt", "Output file name must not contain a path"},
      {(outside_ / "new").string(), "/etc/a.txt", "Output file name must not contain a path"},
      {(outside_ / "new").string(), "", "Output file name must not contain a path"},
      {(outside_ / "new").string(), "a.txt", "Path outside allowed directories"},
      {(documents() / "plain" / "sub").string(), "a.txt", "Failed to create directory: Not a directory (os error 20)"},
      {(documents() / "made").string(), ".", "Invalid output file name"},
      {(documents() / "made").string(), "..", "Invalid output file name"},
      {product_data().string(), "output-location.json", "Path outside allowed directories"},
      // Names no file may have: a line break, a direction override, a
      // control character in a folder that would be made.
      {(documents() / "made").string(), "x\nz.txt", "Invalid output file name"},
      {(documents() / "made").string(), "photo\u202Egnp.exe", "Invalid output file name"},
      {(documents() / "made").string(), "a\u2066b.txt", "Invalid output file name"},
      {(documents() / "new\x01dir").string(), "a.txt", "Invalid path"},
  };
  for (const auto& c : cases) {
    auto result = write_unique_file_bytes(env_, c.directory, c.name, bytes_of("x"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.directory << " " << c.name;
  }
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(documents() / "new\x01dir"));
  EXPECT_FALSE(fs::exists(product_data() / "output-location.json"));
  // The folder exists although each request into it was refused: "." and the names with forbidden
  // characters are turned down only after the folder is made. is_empty would throw if it were
  // missing.
  EXPECT_TRUE(fs::is_empty(documents() / "made"));
}

TEST_F(UniqueOutputTest, PairsShareOneNumber) {
  write_text(documents() / "a.txt", "old");
  // Only a.txt is taken, but a.srt moves to number 1 as well, so that the two names keep matching.
  auto pair = write_unique_file_pair(env_, documents().string(), "a.srt", bytes_of("subtitles"), "a.txt", bytes_of("text"));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->first_path, (documents() / "a_1.srt").string());
  EXPECT_EQ(pair->second_path, (documents() / "a_1.txt").string());
  EXPECT_EQ(read_text(documents() / "a_1.srt"), "subtitles");
  EXPECT_EQ(read_text(documents() / "a_1.txt"), "text");
  EXPECT_EQ(read_text(documents() / "a.txt"), "old");
  EXPECT_FALSE(fs::exists(documents() / "a.srt"));
  // The members appear in this order and under these names. The expected text is joined by hand,
  // which works because the test paths hold no characters that JSON escapes.
  EXPECT_EQ(payload::to_json(*pair), R"({"first_path":")" + pair->first_path + R"(","second_path":")" +
                                         pair->second_path + R"("})");
}

TEST_F(UniqueOutputTest, PairChecks) {
  const std::string dir = (documents() / "pairs").string();
  // The limit is 10 * 1024 * 1024 = 10,485,760 bytes, and the second buffer is one byte over it.
  const std::vector<std::uint8_t> ten_mib(10'485'760, 'x');
  const std::vector<std::uint8_t> over(10'485'761, 'x');
  struct Case {
    std::string directory, first;
    // Rows point at shared buffers, so the table does not copy 10 MiB for each use.
    const std::vector<std::uint8_t>* first_bytes;
    std::string second;
    const std::vector<std::uint8_t>* second_bytes;
    std::string expected;
  };
  const std::vector<std::uint8_t> small = bytes_of("s");
  // NUL bytes, a line break in the folder and oversized content share one general error. A
  // forbidden character in a name is reported by position, as the first or the second name.
  const std::vector<Case> cases = {
      {dir + std::string("\0", 1), "a.srt", &small, "a.txt", &small, "Invalid paired output request"},
      {dir, std::string("a\0", 2), &small, "a.txt", &small, "Invalid paired output request"},
      {dir, "a.srt", &over, "a.txt", &small, "Invalid paired output request"},
      {dir, "a.srt", &small, "a.txt", &over, "Invalid paired output request"},
      {dir, "a.srt", &small, "a.srt", &small, "Output file names must be distinct base names without paths"},
      {dir, "x/a.srt", &small, "a.txt", &small, "Output file names must be distinct base names without paths"},
      {dir, "a.srt", &small, "/a.txt", &small, "Output file names must be distinct base names without paths"},
      {(outside_ / "p").string(), "a.srt", &small, "a.txt", &small, "Path outside allowed directories"},
      {dir, "a\r.srt", &small, "a.txt", &small, "Invalid first output name"},
      {dir, "a.srt", &small, "a\u202Dtxt.exe", &small, "Invalid second output name"},
      {dir + "\n", "a.srt", &small, "a.txt", &small, "Invalid paired output request"},
  };
  for (const auto& c : cases) {
    auto result = write_unique_file_pair(env_, c.directory, c.first, *c.first_bytes, c.second, *c.second_bytes);
    ASSERT_FALSE(result) << c.first << " " << c.second;
    EXPECT_EQ(result.error(), c.expected) << c.first << " " << c.second;
  }
  // None of the rows above got as far as creating the folder.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(outside_ / "p"));
  // Unlike the rows in the table, "." and ".." are refused after the folder has been made, so it
  // exists below but holds nothing.
  EXPECT_EQ(write_unique_file_pair(env_, dir, "..", small, "a.txt", small).error(), "Invalid first output name");
  EXPECT_EQ(write_unique_file_pair(env_, dir, "a.srt", small, ".", small).error(), "Invalid second output name");
  EXPECT_TRUE(fs::is_empty(dir));
  // The limit applies to each file separately: two full files, 20 MiB together, are accepted.
  auto full = write_unique_file_pair(env_, dir, "a.srt", ten_mib, "a.txt", ten_mib);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(fs::file_size(full->first_path), 10'485'760u);
}

TEST_F(UniqueOutputTest, PairWhoseSecondNameIsTakenMovesOnWithoutLeftovers) {
  const fs::path dir = documents() / "p";
  fs::create_directories(dir);
  // Takes b.txt, b_1.txt and b_2.txt, while the .srt names all stay free. Numbers 0 to 2 therefore
  // fail on the second name only, and 3 is the first that suits both.
  for (int n = 0; n < 3; ++n) write_text(dir / (n == 0 ? "b.txt" : "b_" + std::to_string(n) + ".txt"), "taken");
  auto pair = write_unique_file_pair(env_, dir.string(), "b.srt", bytes_of("1"), "b.txt", bytes_of("2"));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->first_path, (dir / "b_3.srt").string());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The full listing proves that no b.srt, b_1.srt, b_2.srt or temporary file stayed behind from
  // the numbers that were given up.
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "b_1.txt", "b_2.txt", "b_3.srt", "b_3.txt"}));
}

}  // namespace
