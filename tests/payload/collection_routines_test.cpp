/*
 * Exercises routines that work on whole collections: decoding scope roots, filtering path lists
 * and worker rows, building query matchers, listing matting models, choosing texts to translate
 * and finding folders by prefix. Path routines take a style, and the calls that leave it out
 * expect POSIX rules. File system cases run in a temporary folder, and failures are compared by
 * their exact error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "payload/collection_routines.h"
#include "payload/shared_routines.h"
#include "records_support.h"

namespace {

using namespace records_test;
using payload::PathStyle;

// The result holds raw bytes with a zero after each ASCII character, so it must be handled by
// length and not as a C string.
std::string utf16le(std::string_view text) {
  const auto bytes = payload::encode_utf16le_bytes(text);
  return {bytes.begin(), bytes.end()};
}

TEST(ScopeRootEntries, WindowsText) {
  const std::vector<std::string> good{utf16le("\\\\?\\UNC\\server\\share\\x\\"), utf16le("C:\\Users\\A\\")};
  // Decoding also normalises: the verbatim UNC prefix becomes a plain one, letters are lowered and
  // the closing separator goes.
  EXPECT_EQ(payload::decode_scope_root_entries(good, PathStyle::Windows).value(),
            (std::vector<std::string>{"\\\\server\\share\\x", "c:\\users\\a"}));
  // Three bytes cannot be whole UTF-16 units, so "abc" gets the cache error, while an empty entry
  // decodes to no path and breaks the policy.
  const Case cases[] = {
      {"abc", "file-search:cache"},
      {"", "file-search:scope-policy"},
  };
  for (const auto& c : cases) {
    // The first entry is valid, so this also shows that one bad entry fails the whole list.
    const std::vector<std::string> entries{good[0], c.input};
    EXPECT_EQ(payload::decode_scope_root_entries(entries, PathStyle::Windows).error(), c.expected);
  }
  // The Windows style wants a full path without parent steps. "C:relative" depends on the current
  // folder of the drive, and "\rooted" names no drive.
  for (const char* path : {"C:relative", "C:\\a\\..\\b", "relative\\x", "\\rooted"}) {
    const std::vector<std::string> entries{utf16le(path)};
    EXPECT_EQ(payload::decode_scope_root_entries(entries, PathStyle::Windows).error(), "file-search:scope-policy") << path;
  }
  // Length is checked before oddness.
  const std::vector<std::string> huge{std::string(65535, 'a')};
  EXPECT_EQ(payload::decode_scope_root_entries(huge, PathStyle::Windows).error(), "file-search:scope-policy");
  // An unpaired surrogate is kept in the path.
  const std::vector<std::string> lone{std::string("C\0:\0\\\0\x00\xd8", 8)};
  EXPECT_EQ(payload::decode_scope_root_entries(lone, PathStyle::Windows).value()[0], "c:\\\xed\xa0\x80");
}

TEST(ScopeRootEntries, PosixPaths) {
  const std::vector<std::string> entries{utf16le("/home/User/"), utf16le("/")};
  // POSIX names keep their case, and the closing slash is dropped except for the root, which would
  // otherwise become empty.
  EXPECT_EQ(payload::decode_scope_root_entries(entries).value(), (std::vector<std::string>{"/home/User", "/"}));
  const std::vector<std::string> relative{utf16le("home/x")};
  EXPECT_EQ(payload::decode_scope_root_entries(relative).error(), "file-search:scope-policy");
  const std::vector<std::string> parent{utf16le("/home/../etc")};
  EXPECT_EQ(payload::decode_scope_root_entries(parent).error(), "file-search:scope-policy");
}

TEST(PathLists, RetainInPlace) {
  std::vector<std::string> paths{"C:\\a\\B", "C:\\a\\b\\", "D:\\x", "C:\\a\\b"};
  const std::vector<std::string> listed{"c:/a/b"};
  payload::retain_paths_not_listed(paths, listed, PathStyle::Windows);
  // The listed "c:/a/b" removes both spellings of C:\a\b, since drive case, slash direction and a
  // closing separator do not matter. C:\a\B stays because names compare with case.
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\B", "D:\\x"}));
  payload::retain_paths_not_equal(paths, "d:\\x\\", PathStyle::Windows);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\B"}));

  std::vector<std::string> posix{"/a/B", "/a/b/", "/x", "/a//b"};
  const std::vector<std::string> listed_posix{"/a/b"};
  payload::retain_paths_not_listed(posix, listed_posix);
  // Doubled and closing slashes vanish when paths are compared by components, so "/a//b" matches
  // the listed "/a/b".
  EXPECT_EQ(posix, (std::vector<std::string>{"/a/B", "/x"}));
}

TEST(WorkerRows, InRootAndUnderRoot) {
  payload::ExcludedPaths excluded;
  // The filter holds a pointer to the exclusions, so the set must outlive it, and paths inserted
  // later take effect without rebuilding the filter.
  payload::WorkerRowFilter filter{"/data", {"/data", "/data/nested"}, &excluded};
  EXPECT_TRUE(payload::worker_row_in_root("/data/a.txt", filter));
  EXPECT_FALSE(payload::worker_row_in_root("/other/a.txt", filter));
  // A row below a nested configured root while the scan root is governed by the outer one.
  EXPECT_FALSE(payload::worker_row_in_root("/data/nested/a.txt", filter));
  // This check leaves out the question of which configured root governs the row, so the nested row
  // passes here.
  EXPECT_TRUE(payload::worker_row_under_root("/data/nested/a.txt", filter));
  excluded.insert("/data/skip/");
  EXPECT_FALSE(payload::worker_row_in_root("/data/skip", filter));
  EXPECT_FALSE(payload::worker_row_under_root("/data//skip", filter));
  // An exclusion matches the path itself and not what lies below it.
  EXPECT_TRUE(payload::worker_row_under_root("/data/skip/child", filter));

  // A null exclusion pointer means that nothing is excluded.
  payload::WorkerRowFilter windows{"C:\\Data", {"c:\\data"}, nullptr, PathStyle::Windows};
  EXPECT_TRUE(payload::worker_row_in_root("c:/Data/x", windows));
  EXPECT_FALSE(payload::worker_row_in_root("C:\\data\\x", windows));  // names compare exactly
  // No configured root contains the scan root, and the row is still accepted. Requiring a
  // governing root would drop every row of such a scan.
  payload::WorkerRowFilter ungoverned{"/scan", {"/elsewhere"}, nullptr};
  EXPECT_TRUE(payload::worker_row_in_root("/scan/x", ungoverned));
}

struct FakeMatcher {
  std::string term;
};

TEST(QueryMatchers, FailureFreesEverything) {
  int live = 0;
  // Stands in for a factory that signals failure with null. The live counter rises with each
  // matcher made and falls with each one destroyed, so a leak leaves it above zero.
  const std::function<FakeMatcher*(std::string_view)> create = [&](std::string_view term) -> FakeMatcher* {
    if (term.empty() || term.size() > 1024) return nullptr;
    ++live;
    return new FakeMatcher{std::string(term)};
  };
  const std::function<void(FakeMatcher*)> destroy = [&](FakeMatcher* m) {
    --live;
    delete m;
  };
  const std::vector<std::string> terms{"a", "bc"};
  auto made = payload::collect_query_matchers<FakeMatcher>(terms, create, destroy);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[1]->term, "bc");
  // On success the caller owns the matchers and must destroy each one.
  for (auto* m : *made) destroy(m);
  // The third term is one character over the limit of the factory, so creation fails after two
  // matchers already exist. The routine has to destroy those two before it returns the error.
  const std::vector<std::string> bad{"a", "b", std::string(1025, 'x')};
  EXPECT_EQ(payload::collect_query_matchers<FakeMatcher>(bad, create, destroy).error(), "file-search:query");
  EXPECT_EQ(live, 0);
}

TEST(MattingModels, InstalledAndCurrentFlags) {
  TempDir dir;
  // The closing 5 is the expected size in bytes. Only modnet.onnx is a regular file of that size;
  // the others cover a wrong size, a link, a dangling link and a missing file.
  const std::vector<payload::MattingCatalogueEntry> catalogue{
      {"modnet", "modnet.onnx", "MODNet", "00", "portrait", 5},
      {"wrong-size", "wrong.onnx", "W", "00", "", 5},
      {"linked", "linked.onnx", "L", "00", "", 5},
      {"broken", "broken.onnx", "B", "00", "", 5},
      {"absent", "absent.onnx", "A", "00", "", 5},
  };
  dir.write("modnet.onnx", "12345");
  dir.write("wrong.onnx", "1234");
  // The link leads to a file of the right size, so it would count as installed if links were
  // followed.
  std::filesystem::create_symlink(dir.path() / "modnet.onnx", dir.path() / "linked.onnx");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "broken.onnx");
  auto listing = payload::list_matting_model_entries(catalogue, dir.path(), std::string("modnet"));
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 5u);
  EXPECT_TRUE((*listing)[0].installed);
  EXPECT_TRUE((*listing)[0].current);
  EXPECT_EQ((*listing)[0].display_name, "MODNet");
  // Entries that are not installed stay in the listing, in catalogue order, and do not turn it
  // into an error.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE((*listing)[i].installed) << (*listing)[i].id;
    EXPECT_FALSE((*listing)[i].current);
  }
  EXPECT_FALSE(payload::list_matting_model_entries(catalogue, dir.path(), std::nullopt)->at(0).current);
  // The folder argument may itself be an error, which is passed on unchanged.
  EXPECT_EQ(payload::list_matting_model_entries(catalogue, base::fail("Cannot find AppData folder"), std::nullopt).error(),
            "Cannot find AppData folder");
  // A models "folder" that is a file cannot be inspected: the listing fails.
  auto file_as_folder = payload::list_matting_model_entries(catalogue, dir.path() / "modnet.onnx", std::nullopt);
  ASSERT_FALSE(file_as_folder);
  EXPECT_EQ(file_as_folder.error(), "matting:model-stat-failed:Not a directory (os error 20)");
}

TEST(TextsToTranslate, HanAndAsciiCounts) {
  // Under the second rule "ab" plus one Han character is done, as twice 1 reaches 2, but "abc"
  // plus one is not, as 2 is below 3. The four-byte text is a Han character outside the basic
  // plane, and the Cyrillic text has neither Han characters nor ASCII letters.
  const std::vector<std::string> texts{"hello", "\xe4\xbd\xa0\xe5\xa5\xbd", "", "123 !", "ab\xe4\xbd\xa0",
                                       "abc\xe4\xbd\xa0", "\xf0\xa0\x80\x80", "\xd0\xbf\xd1\x80"};
  // "en": a text needs translating when it holds any Han character.
  EXPECT_EQ(payload::select_texts_to_translate(texts, "en"), (std::vector<std::size_t>{1, 4, 5, 6}));
  // Other targets: Han text that is at least half as long as its letters, or no letters at all, is done.
  EXPECT_EQ(payload::select_texts_to_translate(texts, "zh"), (std::vector<std::size_t>{0, 5}));
  // Only the exact code "en" selects the first rule.
  EXPECT_EQ(payload::select_texts_to_translate(texts, "en-US"), payload::select_texts_to_translate(texts, "zh"));
}

TEST(FolderCandidates, PrefixAndLimit) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) std::filesystem::create_directory(dir.path() / ("FFmpeg-" + std::to_string(i)));
  std::filesystem::create_directory(dir.path() / "other");
  std::filesystem::create_directory(dir.path() / "xffmpeg");
  // Folder names are lowered before the comparison, and the prefix must stand at the start, which
  // rules out "xffmpeg". The candidates are built without checking that they exist, since no bin
  // folder was created here.
  auto found = payload::prefixed_folder_candidates(dir.path(), "ffmpeg", "bin/ffmpeg", 32);
  // Only the count is checked, because the order in which a directory lists its entries is not
  // specified.
  EXPECT_EQ(found.size(), 32u);
  for (const auto& p : found) {
    EXPECT_TRUE(p.parent_path().parent_path().filename().string().starts_with("FFmpeg-")) << p;
    EXPECT_EQ(p.filename(), "ffmpeg");
  }
  EXPECT_EQ(payload::prefixed_folder_candidates(dir.path(), "ffmpeg", "x", 100).size(), 40u);
  // A folder that cannot be listed gives no candidates instead of an error.
  EXPECT_TRUE(payload::prefixed_folder_candidates(dir.path() / "missing", "ffmpeg", "x", 5).empty());
  EXPECT_TRUE(payload::prefixed_folder_candidates(dir.path(), "FFmpeg", "x", 5).empty());  // the prefix is lower case
}

}  // namespace
