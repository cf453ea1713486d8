/*
 * Checks the path rules of the payload library: two kinds of key, equality, root matching, the
 * last component and the display form. Most calls take a PathStyle argument, so Windows and Posix
 * rules are both tested in one build. The compare key folds case for Windows, while the equality
 * key and paths_equal keep case and work on components. The tests share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "payload/path_rules.h"

namespace {

using payload::PathStyle;

TEST(PathRules, WindowsCompareKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\UNC\\server\\share\\x\\", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\Data\\", "c:\\data"},
      {"C:/Users/A//", "c:\\users\\a"},
      {"C:\\", "c:\\"},
      {"C:\\\\", "c:\\"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(payload::path_compare_key(in, PathStyle::Windows), key) << in;
  EXPECT_EQ(payload::path_compare_key("/home/A//", PathStyle::Posix), "/home/A");
  // The root keeps its only slash, since trimming it would leave an empty key.
  EXPECT_EQ(payload::path_compare_key("/", PathStyle::Posix), "/");
}

TEST(PathRules, WindowsEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Equality goes by components: repeated or trailing separators and an inner "." vanish, but case
  // counts even for Windows. ".." is not resolved, so C:\a\..\b differs from C:\b.
  const Case cases[] = {
      {"C:\\a\\b\\", "c:/a/b", true},
      {"C:\\a\\B", "c:\\a\\b", false},
      {"C:\\a\\.\\b", "C:\\a\\b", true},
      {"C:\\a\\..\\b", "C:\\b", false},
      {"\\\\?\\C:\\a", "C:\\a", false},  // another kind of prefix
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},  // after \\?\ only "\" separates
      {"\\\\server\\share\\x", "//server/share/x/", true},
      {"C:a", "C:\\a", false},
      {"C:.\\a", "C:a", false},  // a leading "." after a drive without root stays
      {".\\a", "a", false},
      {"C:\\.\\a", "C:\\a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(payload::paths_equal(c.a, c.b, PathStyle::Windows), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(payload::path_equality_key("C:\\a\\b\\", PathStyle::Windows), payload::path_equality_key("c:/a//b", PathStyle::Windows));
  EXPECT_TRUE(payload::paths_equal("/a//b/", "/a/b", PathStyle::Posix));
  EXPECT_FALSE(payload::paths_equal("/a/B", "/a/b", PathStyle::Posix));
  EXPECT_FALSE(payload::paths_equal("a/b", "/a/b", PathStyle::Posix));
}

TEST(PathRules, EqualityKeyTellsApartNamesHoldingNul) {
  using namespace std::string_literals;
  struct Case {
    std::string a;
    std::string b;
    PathStyle style;
  };
  // The s suffix keeps the bytes after NUL, and splitting the literal stops "\0" from taking the
  // digit 3 into its octal escape. A key that joined parts with NUL and a tag could mix such names
  // up with real separators.
  const Case cases[] = {
      {"a\0"s "3b", "a/b", PathStyle::Posix},
      {"/a\0"s "3b", "/a/b", PathStyle::Posix},
      {"\\\\a\0"s "b\\c", "\\\\a\\b\0"s "c", PathStyle::Windows},
      {"C:\\x\0"s "3y", "C:\\x\\y", PathStyle::Windows},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(payload::paths_equal(c.a, c.b, c.style));
    EXPECT_NE(payload::path_equality_key(c.a, c.style), payload::path_equality_key(c.b, c.style));
  }
  EXPECT_EQ(payload::path_equality_key("a\0"s "b", PathStyle::Posix), payload::path_equality_key("a\0"s "b/", PathStyle::Posix));
}

TEST(PathRules, StartsWithAndAbsolute) {
  // A prefix must end at a component boundary, so "Database" is not under "Data". Windows ignores
  // case here, unlike paths_equal.
  EXPECT_TRUE(payload::path_starts_with("C:\\Data\\Docs\\a.txt", "c:\\Data", PathStyle::Windows));
  EXPECT_FALSE(payload::path_starts_with("C:\\Database\\x.txt", "C:\\Data", PathStyle::Windows));
  EXPECT_TRUE(payload::path_starts_with("/data/docs", "/data/", PathStyle::Posix));
  EXPECT_FALSE(payload::path_starts_with("/database", "/data", PathStyle::Posix));
  EXPECT_TRUE(payload::path_is_absolute("C:\\a", PathStyle::Windows));
  EXPECT_TRUE(payload::path_is_absolute("\\\\server\\share", PathStyle::Windows));
  EXPECT_TRUE(payload::path_is_absolute("\\\\.\\pipe\\x", PathStyle::Windows));
  EXPECT_FALSE(payload::path_is_absolute("C:relative", PathStyle::Windows));
  EXPECT_FALSE(payload::path_is_absolute("\\a", PathStyle::Windows));
  EXPECT_FALSE(payload::path_is_absolute("a/b", PathStyle::Posix));
  EXPECT_TRUE(payload::path_has_parent_part("C:\\a\\..\\b", PathStyle::Windows));
  EXPECT_FALSE(payload::path_has_parent_part("/a/..b", PathStyle::Posix));
}

TEST(PathRules, WithinRootsPicksLongestThenLater) {
  // The result is an index into roots. Entries 0 and 2 differ only in case, so b.txt matches both,
  // while Docs\a.txt also matches the longer entry 1.
  const std::vector<std::string> roots{"C:\\Data", "c:\\data\\docs", "C:\\DATA"};
  EXPECT_EQ(payload::path_is_within_roots(roots, "C:\\Data\\Docs\\a.txt", PathStyle::Windows), 1u);
  EXPECT_EQ(payload::path_is_within_roots(roots, "C:\\Data\\b.txt", PathStyle::Windows), 2u);  // tie: the later
  EXPECT_EQ(payload::path_is_within_roots(roots, "C:\\Database\\x", PathStyle::Windows), std::nullopt);
  const std::vector<std::string> posix{"/", "/srv"};
  EXPECT_EQ(payload::path_is_within_roots(posix, "/srv/a", PathStyle::Posix), 1u);
  EXPECT_EQ(payload::path_is_within_roots(posix, "/srvx", PathStyle::Posix), 0u);
}

TEST(PathRules, LastComponent) {
  EXPECT_EQ(payload::last_path_component("/a/b.pptx"), "b.pptx");
  EXPECT_EQ(payload::last_path_component("b.pptx"), "b.pptx");
  // Trailing slashes and "." are skipped, but a final ".." yields no name.
  EXPECT_EQ(payload::last_path_component("/a/b//./"), "b");
  EXPECT_EQ(payload::last_path_component("/a/.."), std::nullopt);
  EXPECT_EQ(payload::last_path_component("/"), std::nullopt);
  EXPECT_EQ(payload::last_path_component(""), std::nullopt);
  EXPECT_EQ(payload::last_path_component("C:\\a\\b.zip"), "C:\\a\\b.zip");
}

TEST(PathRules, DisplayForm) {
  EXPECT_EQ(payload::display_path_string(std::string_view("\\\\?\\UNC\\srv\\share\\a")), "\\\\srv\\share\\a");
  EXPECT_EQ(payload::display_path_string(std::string_view("\\\\?\\C:\\a")), "C:\\a");
  // The byte 0xFF is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(payload::display_path_string(std::filesystem::path("/tmp/a\xff")), "/tmp/a\xEF\xBF\xBD");
}

}  // namespace
