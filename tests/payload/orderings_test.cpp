/*
 * Pins four sort orders: documents by path bytes, roots by path components, large files by size
 * and name, and OCR boxes by position. Each sorts a vector in place, and records with equal keys
 * keep their order where the test can tell them apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "payload/json.h"
#include "payload/orderings.h"

namespace {

using payload::Json;

std::vector<std::string> paths_of(const std::vector<Json>& documents) {
  std::vector<std::string> out;
  // A document without a string path is shown as its name behind a dash. The key is looked up
  // first because reading a missing key from a const object is undefined in the JSON library.
  for (const auto& d : documents) out.push_back(d.contains("path") && d["path"].is_string() ? d["path"].get<std::string>() : "-" + d["name"].get<std::string>());
  return out;
}

TEST(Orderings, DocumentsByPathBytes) {
  std::vector<Json> documents{
      {{"path", "C:\\a\\b.txt"}, {"name", "1"}}, {{"path", "C:\\a.txt"}, {"name", "2"}},
      {{"path", "c:\\A.txt"}, {"name", "3"}},    {{"name", "no-path"}},
      {{"path", 5}, {"name", "number"}},         {{"path", "C:\\A.txt"}, {"name", "4"}},
      {{"path", "C:\\a.txt"}, {"name", "5"}},    {{"path", "C:\\\xc3\xa9"}, {"name", "6"}},
  };
  payload::merge_documents_by_path(documents);
  // Documents without a usable path come first. After that bytes decide: '.' is 2E and the
  // backslash 5C, so C:\a.txt precedes C:\a\b.txt, and upper case precedes lower case.
  EXPECT_EQ(paths_of(documents), (std::vector<std::string>{"-no-path", "-number", "C:\\A.txt", "C:\\a.txt", "C:\\a.txt",
                                                           "C:\\a\\b.txt", "C:\\\xc3\xa9", "c:\\A.txt"}));
  EXPECT_EQ(documents[3]["name"], "2");  // stable
  EXPECT_EQ(documents[4]["name"], "5");
}

TEST(Orderings, RootsByComponents) {
  std::vector<std::pair<std::string, int>> roots{{"/d/Work-old", 1}, {"/d/Work/Sub", 2}, {"/d/Work", 3}, {"/d/Work/", 4}};
  payload::merge_roots_by_path(roots, [](const auto& r) { return r.first; });
  // Comparing bytes would put "/d/Work-old" before "/d/Work/Sub", since '-' is 2D and '/' is 2F.
  // Comparing components keeps a folder directly ahead of its contents.
  EXPECT_EQ(roots[0].second, 3);
  EXPECT_EQ(roots[1].second, 4);  // equal by components, kept in order
  EXPECT_EQ(roots[2].first, "/d/Work/Sub");
  EXPECT_EQ(roots[3].first, "/d/Work-old");
  // The rule on Windows path text gives the same order.
  using payload::PathStyle;
  EXPECT_TRUE(payload::compare_paths_by_components("D:\\Work", "D:\\Work\\Sub", PathStyle::Windows) < 0);
  EXPECT_TRUE(payload::compare_paths_by_components("D:\\Work\\Sub", "D:\\Work-old", PathStyle::Windows) < 0);
  // Drive case, slash direction and a closing separator do not count as differences.
  EXPECT_TRUE(payload::compare_paths_by_components("d:\\Work\\", "D:/Work", PathStyle::Windows) == 0);
}

TEST(Orderings, LargeFilesBySizeThenName) {
  struct File {
    std::uint64_t size;
    std::string name;
  };
  std::vector<File> files{{1'000'000'000, "a"}, {5, "b"}, {2'000'000'000, "z"}, {5, "a"}, {5, "B"}, {5, "a"}};
  payload::merge_large_files_by_size(files, [](const File& f) { return f.size; }, [](const File& f) -> const std::string& { return f.name; });
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(std::to_string(f.size) + f.name);
  // Sizes fall while names rise, and names compare by bytes, so "B" precedes "a".
  EXPECT_EQ(names, (std::vector<std::string>{"2000000000z", "1000000000a", "5B", "5a", "5a", "5b"}));
}

TEST(Orderings, OcrBoxesByTotalOrder) {
  struct Box {
    float left, top;
    int id;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The fields are left, then top, but top is compared first. Boxes 1 and 7 are equal and keep
  // their order, ahead of box 0, which lies further right.
  std::vector<Box> boxes{{5.0f, 10.0f, 0}, {3.0f, 10.0f, 1}, {0.0f, nan, 2}, {0.0f, -nan, 3},
                         {0.0f, 0.0f, 4},  {0.0f, -0.0f, 5}, {1.0f, 2.0f, 6}, {3.0f, 10.0f, 7}};
  payload::merge_ocr_boxes_by_position(boxes, [](const Box& b) { return b.top; }, [](const Box& b) { return b.left; });
  std::vector<int> ids;
  for (const auto& b : boxes) ids.push_back(b.id);
  // NaN is unordered under the < operator, which would break a sort. The total order gives each
  // value a place: negative NaN first, -0 before +0, positive NaN last.
  EXPECT_EQ(ids, (std::vector<int>{3, 5, 4, 6, 1, 7, 0, 2}));
  EXPECT_TRUE(payload::f32_total_order(-std::numeric_limits<float>::infinity(), -1.0f) < 0);
  EXPECT_TRUE(payload::f32_total_order(nan, std::numeric_limits<float>::infinity()) > 0);
}

}  // namespace
