/*
 * Exports markdown documents with their assets into a temporary home and checks the resulting
 * folder, the returned paths and the errors. A bundle is a folder below "Markdown" in the chosen
 * root, holding one .md file and an "assets" folder. The title is first cleaned into a base name,
 * which names both the folder and the .md file; a number is added to the folder when the name is
 * taken. The tests also cover the size and count limits at their exact edges, and several threads
 * exporting the same name at once. Listings of the "Markdown" folder show that neither refused nor
 * finished exports leave extra entries behind.
 */
#include "native_runtime/core/file_commands/markdown_bundle.h"

#include <thread>

#include "native_runtime/core/data_folder/test_home.h"
#include "payload/write.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
namespace fs = std::filesystem;
using payload::MarkdownBundleAsset;

class MarkdownBundleTest : public TestHome {
 protected:
  static std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
  // The content is the letter a repeated, three times by default, so tests can vary the size alone
  // and expect "aaa" otherwise.
  static MarkdownBundleAsset asset(std::string name, std::size_t size = 3) {
    return {std::move(name), std::vector<std::uint8_t>(size, 'a')};
  }
  // Directory order is unspecified, so the names are sorted before they are compared with a fixed
  // list. Hidden entries are included, which lets a forgotten staging folder show up.
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(MarkdownBundleTest, PublishesTheBundleUnderItsCleanedName) {
  const std::string root = documents().string();
  // The colon, the slash and the question mark each become a dash, and the space stays: "Report:
  // Q1/Q2?" turns into "Report- Q1-Q2-". Left as it is, the slash would split the title into two
  // folders.
  auto result = export_markdown_bundle(env_, root, "Report: Q1/Q2?", bytes_of("# Title\n"),
                                       {asset("chart.png"), asset("data.csv", 0)});
  ASSERT_TRUE(result) << result.error();
  const fs::path bundle = documents() / "Markdown" / "Report- Q1-Q2-";
  EXPECT_EQ(result->directory, bundle.string());
  EXPECT_EQ(result->markdown_path, (bundle / "Report- Q1-Q2-.md").string());
  EXPECT_EQ(result->asset_count, 2u);
  EXPECT_EQ(read_text(bundle / "Report- Q1-Q2-.md"), "# Title\n");
  EXPECT_EQ(read_text(bundle / "assets" / "chart.png"), "aaa");
  EXPECT_EQ(fs::file_size(bundle / "assets" / "data.csv"), 0u);
  // Compared as text, so the key names and their order are fixed along with the values.
  EXPECT_EQ(payload::to_json(*result), R"({"directory":")" + bundle.string() + R"(","markdown_path":")" +
                                           (bundle / "Report- Q1-Q2-.md").string() + R"(","asset_count":2})");

  // The folder name is taken now, so this bundle gets "_1". The number goes on the folder alone;
  // the .md file inside keeps the plain base name.
  auto second = export_markdown_bundle(env_, root, "Report: Q1/Q2?", bytes_of("again"), {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->directory, (documents() / "Markdown" / "Report- Q1-Q2-_1").string());
  EXPECT_EQ(second->markdown_path, (documents() / "Markdown" / "Report- Q1-Q2-_1" / "Report- Q1-Q2-.md").string());
  // The assets folder is created even when the export has no assets.
  EXPECT_TRUE(fs::is_directory(documents() / "Markdown" / "Report- Q1-Q2-_1" / "assets"));
  EXPECT_TRUE(fs::is_empty(documents() / "Markdown" / "Report- Q1-Q2-_1" / "assets"));
  // No staging folder is left behind.
  EXPECT_EQ(entries(documents() / "Markdown"), (std::vector<std::string>{"Report- Q1-Q2-", "Report- Q1-Q2-_1"}));
}

TEST_F(MarkdownBundleTest, BaseNames) {
  EXPECT_EQ(markdown_bundle_base_name("  notes  "), "notes");
  // Nothing is left once the dots are stripped, and an empty name cannot name a folder, so a fixed
  // fallback is used. The same holds for a title of spaces.
  EXPECT_EQ(markdown_bundle_base_name("...."), "plovarix-document");
  EXPECT_EQ(markdown_bundle_base_name("   "), "plovarix-document");
  EXPECT_EQ(markdown_bundle_base_name("a<b>c\"d/e\\f|g?h*i:j"), "a-b-c-d-e-f-g-h-i-j");
  // Dots and spaces at the end are removed in whatever order they are mixed, not just one kind
  // after the other.
  EXPECT_EQ(markdown_bundle_base_name("end. . "), "end");
  // Line breaks and direction overrides cannot be part of a folder name.
  EXPECT_EQ(markdown_bundle_base_name("x\nz"), "x-z");
  EXPECT_EQ(markdown_bundle_base_name("report\u202Edm.exe"), "report-dm.exe");
  // The first of two length limits: at most 80 characters.
  EXPECT_EQ(markdown_bundle_base_name(std::string(100, 'x')), std::string(80, 'x'));
  std::string cjk;
  for (int i = 0; i < 90; ++i) cjk += "报";
  // This character takes 3 bytes in UTF-8, so cutting 90 of them to 80 characters gives 240 bytes.
  EXPECT_EQ(markdown_bundle_base_name(cjk).size(), 240u);
  std::string emoji;
  for (int i = 0; i < 70; ++i) emoji += "\U0001F600";
  // An emoji takes 4 bytes here. Seventy of them are below 80 characters but make 280 bytes, so
  // the second limit of 240 bytes applies and 60 remain, cut between characters.
  EXPECT_EQ(markdown_bundle_base_name(emoji).size(), 240u);

  // Exports with a name of the longest allowed size. With ".md" it has 243 bytes, still within the
  // 255 that common Linux file systems allow for one name.
  auto result = export_markdown_bundle(env_, documents().string(), emoji, bytes_of("x"), {});
  ASSERT_TRUE(result) << result.error();
}

TEST_F(MarkdownBundleTest, RequestChecks) {
  const std::string root = documents().string();
  std::vector<MarkdownBundleAsset> twenty, twenty_one;
  for (int i = 0; i < 20; ++i) twenty.push_back(asset("a" + std::to_string(i)));
  twenty_one = twenty;
  twenty_one.push_back(asset("extra"));
  struct Case {
    std::string root;
    std::string base;
    std::size_t markdown_size;
    std::vector<MarkdownBundleAsset> assets;
    std::string expected;
  };
  // The markdown limit is 20 * 1,048,576 = 20,971,520 bytes, and the row above it has one byte
  // more. Badly formed requests share one error code; the last row is well formed and fails
  // because of its place, so it gets the text for a path outside the allowed folders.
  const std::vector<Case> cases = {
      {"  ", "a", 1, {}, "markdown:invalid-export"},
      {root + std::string("\0x", 2), "a", 1, {}, "markdown:invalid-export"},
      {root, std::string("a\0b", 3), 1, {}, "markdown:invalid-export"},
      {root, "a", 20'971'521, {}, "markdown:invalid-export"},
      {root, "a", 1, twenty_one, "markdown:invalid-export"},
      {root + "/new\tfolder", "a", 1, {}, "markdown:invalid-export"},
      {(outside_ / "x").string(), "a", 1, {}, "Path outside allowed directories"},
  };
  for (const auto& c : cases) {
    auto result = export_markdown_bundle(env_, c.root, c.base, std::vector<std::uint8_t>(c.markdown_size, 'm'), c.assets);
    ASSERT_FALSE(result) << c.root;
    EXPECT_EQ(result.error(), c.expected) << c.root;
  }
  // These requests are refused before the "Markdown" folder is created.
  EXPECT_FALSE(fs::exists(documents() / "Markdown"));
  EXPECT_FALSE(fs::exists(outside_ / "x"));
  // Exactly 20 assets and exactly 20,971,520 bytes are accepted, so both limits are inclusive.
  EXPECT_TRUE(export_markdown_bundle(env_, root, "twenty", bytes_of("x"), twenty));
  EXPECT_TRUE(export_markdown_bundle(env_, root, "big", std::vector<std::uint8_t>(20'971'520, 'm'), {}));
}

TEST_F(MarkdownBundleTest, AssetChecks) {
  const std::string root = documents().string();
  // Each inner list is one export. The duplicate needs two entries to show, and "huge" is one byte
  // over 15 * 1,048,576 = 15,728,640.
  const std::vector<std::vector<MarkdownBundleAsset>> invalid = {
      {asset("")}, {asset(".")}, {asset("..")}, {asset("a/b")}, {asset("a\\b")}, {asset(std::string("a\0b", 3))},
      {asset("same"), asset("same")}, {asset("huge", 15'728'641)}, {asset("a\nb.png")}, {asset("a\u2067.png")},
  };
  for (const auto& assets : invalid) {
    auto result = export_markdown_bundle(env_, root, "doc", bytes_of("x"), assets);
    ASSERT_FALSE(result) << assets.front().file_name;
    EXPECT_EQ(result.error(), "markdown:invalid-asset") << assets.front().file_name;
  }
  // The bundles folder already exists by then; nothing else does.
  EXPECT_TRUE(fs::is_empty(documents() / "Markdown"));

  // Each asset is exactly at its own limit and would pass alone. The refusal comes from their sum
  // of 47,185,920 bytes and has its own error code.
  auto too_large = export_markdown_bundle(env_, root, "doc", bytes_of("x"), {asset("a", 15'728'640), asset("b", 15'728'640), asset("c", 15'728'640)});
  EXPECT_EQ(too_large.error(), "markdown:assets-too-large");
  EXPECT_TRUE(fs::is_empty(documents() / "Markdown"));

  // Names that differ in case count as different and become two files. A duplicate check that
  // ignored case would refuse this export.
  auto cased = export_markdown_bundle(env_, root, "doc", bytes_of("x"), {asset("Image.png"), asset("image.png")});
  ASSERT_TRUE(cased) << cased.error();
  EXPECT_EQ(entries(documents() / "Markdown" / "doc" / "assets"), (std::vector<std::string>{"Image.png", "image.png"}));
}

TEST_F(MarkdownBundleTest, AnythingAlreadyNamedLikeTheBundleIsLeftAlone) {
  // The folder is left empty on purpose: a POSIX rename of a folder onto an empty one succeeds and
  // replaces it, so publishing by a plain rename would take over the user's folder unnoticed.
  fs::create_directories(documents() / "Markdown" / "doc");
  // A regular file counts as taken just like a folder, so the search moves on from doc_1 to doc_2.
  core_test::write_text(documents() / "Markdown" / "doc_1", "a file");
  auto result = export_markdown_bundle(env_, documents().string(), "doc", bytes_of("x"), {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->directory, (documents() / "Markdown" / "doc_2").string());
  EXPECT_TRUE(fs::is_empty(documents() / "Markdown" / "doc"));
  EXPECT_EQ(read_text(documents() / "Markdown" / "doc_1"), "a file");
}

TEST_F(MarkdownBundleTest, ConcurrentExportsOfOneNameGetTheirOwnBundles) {
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes to its own element and the vector never
  // grows, so no lock is needed.
  std::vector<base::Result<MarkdownBundleResult>> results(6);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // Text and asset size both carry the index, so a bundle mixed from two exports would be
      // noticed: thread 3 must find "text 3" beside an asset of 1003 bytes.
      results[i] = export_markdown_bundle(env_, documents().string(), "same", bytes_of("text " + std::to_string(i)),
                                          {asset("a.png", 1000 + i)});
    });
  // The results may be read only after the threads have ended.
  for (auto& t : threads) t.join();
  std::set<std::string> directories;
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    directories.insert(results[i]->directory);
    EXPECT_EQ(read_text(results[i]->markdown_path), "text " + std::to_string(i));
    EXPECT_EQ(fs::file_size(fs::path(results[i]->directory) / "assets" / "a.png"), 1000 + i);
  }
  // A set drops duplicates, so an equal count means that no two exports were given the same
  // folder.
  EXPECT_EQ(directories.size(), results.size());
  EXPECT_EQ(entries(documents() / "Markdown").size(), results.size());
}

TEST_F(MarkdownBundleTest, ResultPathsKeepTheRootTextAsGiven) {
  fs::create_symlink(documents(), home_ / "docs-link");
  // The root goes in through a link and with a slash at its end. The returned path keeps the link
  // instead of its target, and the slash is not doubled.
  auto result = export_markdown_bundle(env_, (home_ / "docs-link").string() + "/", "doc", bytes_of("x"), {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->directory, (home_ / "docs-link").string() + "/Markdown/doc");
  EXPECT_TRUE(fs::exists(documents() / "Markdown" / "doc" / "doc.md"));
}

}  // namespace
