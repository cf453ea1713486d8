// File search's path lists: scope-root entries, path-list filters, worker-row
// filters, query matchers and UTF-16LE path bytes.
#include <gtest/gtest.h>


#include "native_runtime/file_search/index/scope_paths.h"
#include "os/path_codec.h"

namespace {

namespace fsearch = native_runtime::file_search;
using payload::PathStyle;

// An entry's raw bytes, given without encoding, and the error they must produce.
struct Case {
  std::string input;
  std::string expected;
};

// Scope-root entries are byte strings, so the result contains NUL bytes; building it from
// iterators keeps them.
std::string utf16le(std::string_view text) {
  const auto bytes = os::encode_path_bytes(text);
  return {bytes.begin(), bytes.end()};
}

TEST(ScopeRootEntries, WindowsText) {
  // The extended UNC prefix turns into a plain \\server\share path, case is lowered and the
  // closing backslash goes.
  const std::vector<std::string> good{utf16le("\\\\?\\UNC\\server\\share\\x\\"), utf16le("C:\\Users\\A\\")};
  EXPECT_EQ(fsearch::decode_scope_root_entries(good, PathStyle::Windows).value(),
            (std::vector<std::string>{"\\\\server\\share\\x", "c:\\users\\a"}));
  // "abc" has three bytes and cannot be whole UTF-16 units, which gives another error than an
  // entry that is empty.
  const Case cases[] = {
      {"abc", "file-search:cache"},
      {"", "file-search:scope-policy"},
  };
  for (const auto& c : cases) {
    // A valid entry comes first, to show that one bad entry fails the whole list.
    const std::vector<std::string> entries{good[0], c.input};
    EXPECT_EQ(fsearch::decode_scope_root_entries(entries, PathStyle::Windows).error(), c.expected);
  }
  // A drive without a root, a parent step, no drive at all, and a root without a drive are each
  // refused.
  for (const char* path : {"C:relative", "C:\\a\\..\\b", "relative\\x", "\\rooted"}) {
    const std::vector<std::string> entries{utf16le(path)};
    EXPECT_EQ(fsearch::decode_scope_root_entries(entries, PathStyle::Windows).error(), "file-search:scope-policy") << path;
  }
  // Length is checked before oddness.
  const std::vector<std::string> huge{std::string(65535, 'a')};
  // 65535 is odd as well, so checking oddness first would have given file-search:cache.
  EXPECT_EQ(fsearch::decode_scope_root_entries(huge, PathStyle::Windows).error(), "file-search:scope-policy");
  // An unpaired surrogate is kept in the path.
  const std::vector<std::string> lone{std::string("C\0:\0\\\0\x00\xd8", 8)};
  // The explicit length of 8 keeps the NULs. The last unit, D800, comes out as the three bytes ED
  // A0 80.
  EXPECT_EQ(fsearch::decode_scope_root_entries(lone, PathStyle::Windows).value()[0], "c:\\\xed\xa0\x80");
}

TEST(ScopeRootEntries, PosixPaths) {
  const std::vector<std::string> entries{utf16le("/home/User/"), utf16le("/")};
  // Without a style argument paths are POSIX: case stays, and "/" keeps its only slash.
  EXPECT_EQ(fsearch::decode_scope_root_entries(entries).value(), (std::vector<std::string>{"/home/User", "/"}));
  const std::vector<std::string> relative{utf16le("home/x")};
  EXPECT_EQ(fsearch::decode_scope_root_entries(relative).error(), "file-search:scope-policy");
  const std::vector<std::string> parent{utf16le("/home/../etc")};
  EXPECT_EQ(fsearch::decode_scope_root_entries(parent).error(), "file-search:scope-policy");
}

TEST(PathLists, RetainInPlace) {
  std::vector<std::string> paths{"C:\\a\\B", "C:\\a\\b\\", "D:\\x", "C:\\a\\b"};
  const std::vector<std::string> listed{"c:/a/b"};
  // Slash direction, drive case and a trailing slash do not matter, but names do: both spellings
  // of b go and B stays.
  fsearch::retain_paths_not_listed(paths, listed, PathStyle::Windows);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\B", "D:\\x"}));
  fsearch::retain_paths_not_equal(paths, "d:\\x\\", PathStyle::Windows);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\B"}));

  // The doubled slash in /a//b compares equal to a single one.
  std::vector<std::string> posix{"/a/B", "/a/b/", "/x", "/a//b"};
  const std::vector<std::string> listed_posix{"/a/b"};
  fsearch::retain_paths_not_listed(posix, listed_posix);
  EXPECT_EQ(posix, (std::vector<std::string>{"/a/B", "/x"}));
}

TEST(WorkerRows, InRootAndUnderRoot) {
  fsearch::ExcludedPaths excluded;
  // The filter keeps a pointer to the exclusions, so the insert further down takes effect without
  // building a new filter.
  fsearch::WorkerRowFilter filter{"/data", {"/data", "/data/nested"}, &excluded};
  EXPECT_TRUE(fsearch::worker_row_in_root("/data/a.txt", filter));
  EXPECT_FALSE(fsearch::worker_row_in_root("/other/a.txt", filter));
  // A row below a nested configured root while the scan root is governed by the outer one.
  EXPECT_FALSE(fsearch::worker_row_in_root("/data/nested/a.txt", filter));
  // This check ignores which configured root governs the row, so the nested one passes.
  EXPECT_TRUE(fsearch::worker_row_under_root("/data/nested/a.txt", filter));
  excluded.insert("/data/skip/");
  EXPECT_FALSE(fsearch::worker_row_in_root("/data/skip", filter));
  EXPECT_FALSE(fsearch::worker_row_under_root("/data//skip", filter));
  // An exclusion matches that very path, whatever its slashes, and not what lies below it.
  EXPECT_TRUE(fsearch::worker_row_under_root("/data/skip/child", filter));

  fsearch::WorkerRowFilter windows{"C:\\Data", {"c:\\data"}, nullptr, PathStyle::Windows};
  EXPECT_TRUE(fsearch::worker_row_in_root("c:/Data/x", windows));
  EXPECT_FALSE(fsearch::worker_row_in_root("C:\\data\\x", windows));  // names compare exactly
  fsearch::WorkerRowFilter ungoverned{"/scan", {"/elsewhere"}, nullptr};
  // No configured root holds either the scan root or the row, so they agree and the row is
  // accepted.
  EXPECT_TRUE(fsearch::worker_row_in_root("/scan/x", ungoverned));
}

TEST(EncodeUtf16le, Bytes) {
  EXPECT_EQ(os::encode_path_bytes("a\xC3\xA9"), (std::vector<std::uint8_t>{0x61, 0x00, 0xE9, 0x00}));
  // U+1F600 less 10000 is F600; its upper ten bits give D83D and its lower ten DE00, each stored
  // low byte first.
  EXPECT_EQ(os::encode_path_bytes("\xF0\x9F\x98\x80"), (std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_TRUE(os::encode_path_bytes("").empty());
}

}  // namespace
