/*
 * Checks how a finished scan result is turned into pages: the order of children, the tiles and
 * their remainder, the clamping of offset and limit, and the breadcrumbs. No disk is read; made
 * lays out nodes and paths by hand, calls order_children, and the tests pass the result to
 * build_children_page. A node's id is its index in nodes, so the child at position i of the list
 * has id i + 1, after the root with id 0.
 */
#include "native_runtime/disk_space/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace native_runtime::disk_space {
namespace {

// A result made by hand: the root folder "/r" with children (name, bytes, kind).
struct Child {
  std::string name;
  std::uint64_t bytes;
  NodeKind kind = NodeKind::File;
  // The id of the parent node, by default the root. A parent has to come earlier in the list,
  // since its path is looked up when the child is added.
  std::uint64_t parent = 0;
};

// Sizes are taken as given and not added up into the parents, so the root keeps 0 bytes whatever
// its children hold.
DiskScanResult made(const std::vector<Child>& children) {
  DiskScanResult r;
  r.job_id = "job";
  const auto add = [&r](std::uint64_t parent, const std::string& path, std::size_t name_start, NodeKind kind,
                        std::uint64_t bytes) {
    TreeNode node;
    node.parent = parent;
    node.path_offset = r.paths.size();
    node.path_length = static_cast<std::uint32_t>(path.size());
    node.name_start = static_cast<std::uint32_t>(name_start);
    node.kind = kind;
    node.bytes = bytes;
    r.paths += path;
    r.nodes.push_back(node);
  };
  add(kNoParent, "/r", 1, NodeKind::Directory, 0);
  for (const auto& child : children) {
    // A copy of its own, because add appends to r.paths and may move the text that path_of refers
    // to. For parent "/r" and child "a" the path is "/r/a" and the name starts at 2 + 1 = 3.
    const std::string parent_path(r.path_of(child.parent));
    add(child.parent, parent_path + "/" + child.name, parent_path.size() + 1, child.kind, child.bytes);
  }
  order_children(r);
  return r;
}

std::vector<std::string> names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.name);
  return out;
}

TEST(DiskTree, ChildOrderIsBytesThenNameBytesThenId) {
  const auto r = made({{"b", 5}, {"B", 5}, {"a", 5}, {"ab", 5}, {"big", 9}, {"zero", 0, NodeKind::Directory},
                       {"file10", 0}, {"file9", 0}, {"a", 5}});
  auto page = build_children_page(r, 0, 0, 100);
  ASSERT_TRUE(page);
  // Names compare as bytes: "B" comes before "a", and "file10" before "file9" because '1' is less
  // than '9'. The folder gets no preference over files of the same size.
  EXPECT_EQ(names(page->items), (std::vector<std::string>{"big", "B", "a", "a", "ab", "b", "file10", "file9", "zero"}));
  // Equal names and bytes keep their ids' order.
  EXPECT_LT(page->items[2].id, page->items[3].id);
}

TEST(DiskTree, TilesCountsAndPages) {
  std::vector<Child> children;
  // Sizes run from 1000 down to 940, so there are 61 children with bytes, one more than the 60
  // tiles. The three added next are empty and are counted apart.
  for (int i = 0; i < 61; ++i) children.push_back({"s" + std::to_string(100 + i), static_cast<std::uint64_t>(1000 - i)});
  for (int i = 0; i < 3; ++i) children.push_back({"z" + std::to_string(i), 0});
  const auto r = made(children);
  auto page = build_children_page(r, 0, 0, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tiles.size(), 60u);
  EXPECT_EQ(page->other_count, 1u);
  // The one child left without a tile is the smallest, 1000 - 60 = 940. Tiles, others and empty
  // ones add up to the total: 60 + 1 + 3 = 64.
  EXPECT_EQ(page->other_bytes, 940u);
  EXPECT_EQ(page->zero_count, 3u);
  EXPECT_EQ(page->total, 64u);
  EXPECT_EQ(page->tiles.size() + page->other_count + page->zero_count, page->total);
  // The limit is clamped to 1 through 100 instead of being refused, and an offset past the end
  // becomes the total, 64, with no items.
  EXPECT_EQ(build_children_page(r, 0, 0, 0)->items.size(), 1u);
  EXPECT_EQ(build_children_page(r, 0, 0, 0)->limit, 1u);
  EXPECT_EQ(build_children_page(r, 0, 0, 1000)->limit, 100u);
  EXPECT_EQ(build_children_page(r, 0, 0, 1000)->items.size(), 64u);
  auto past = build_children_page(r, 0, 500, 10);
  EXPECT_EQ(past->offset, 64u);
  EXPECT_TRUE(past->items.empty());
  // Two pages continue each other and carry the same tiles.
  auto first = build_children_page(r, 0, 0, 32);
  auto second = build_children_page(r, 0, 32, 32);
  auto all = names(page->items);
  auto joined = names(first->items);
  for (const auto& name : names(second->items)) joined.push_back(name);
  EXPECT_EQ(joined, all);
  EXPECT_EQ(names(first->tiles), names(second->tiles));
  // Id 1 is a file, and nodes.size() is the first id past the end. In a result without nodes even
  // the root's id 0 is refused.
  EXPECT_EQ(build_children_page(r, 1, 0, 10).error(), "disk:node");
  EXPECT_EQ(build_children_page(r, r.nodes.size(), 0, 10).error(), "disk:node");
  EXPECT_EQ(build_children_page(DiskScanResult{}, 0, 0, 10).error(), "disk:node");
  EXPECT_EQ(page_json(*page)["otherBytes"], 940);
}

TEST(DiskTree, Breadcrumbs) {
  // Each folder names the id of the one before it as its parent: a is 1, b is 2, c is 3, and the
  // file f lies in c. The breadcrumbs run from the root down to the requested node and include it.
  const auto r = made({{"a", 1, NodeKind::Directory}, {"b", 1, NodeKind::Directory, 1},
                       {"c", 1, NodeKind::Directory, 2}, {"f", 1, NodeKind::File, 3}});
  EXPECT_EQ(names(build_children_page(r, 0, 0, 10)->breadcrumbs), (std::vector<std::string>{"r"}));
  auto deep = build_children_page(r, 3, 0, 10);
  ASSERT_TRUE(deep);
  EXPECT_EQ(names(deep->breadcrumbs), (std::vector<std::string>{"r", "a", "b", "c"}));
  EXPECT_EQ(deep->breadcrumbs.back().path, "/r/a/b/c");
  EXPECT_EQ(deep->node.id, 3u);
  EXPECT_EQ(names(deep->items), (std::vector<std::string>{"f"}));
}

TEST(DiskTree, AnEmptyFolderPage) {
  const auto r = made({{"empty", 0, NodeKind::Directory}});
  // A folder without children is a valid page with nothing in it, not a disk:node error.
  auto page = build_children_page(r, 1, 0, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 0u);
  EXPECT_TRUE(page->items.empty());
  EXPECT_TRUE(page->tiles.empty());
  EXPECT_EQ(page->zero_count, 0u);
}

}  // namespace
}  // namespace native_runtime::disk_space
