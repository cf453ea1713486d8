/*
 * Turns the flat node list of a finished scan into ordered child lists and cuts one browsable page
 * out of them. order_children must run first: it fills child_start and child_ids, with the
 * children of a node lying in child_ids between child_start[id] and child_start[id + 1].
 * build_children_page reads these lists without changing them, and relies on their largest-first
 * order to choose its tiles.
 */
#include "native_runtime/disk_space/tree.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

namespace native_runtime::disk_space {
namespace {

constexpr std::size_t kNodesForThreads = 32768;

}  // namespace

void order_children(DiskScanResult& result, unsigned threads) {
  const std::size_t count = result.nodes.size();
  result.child_start.assign(count + 1, 0);
  // A counting sort by parent; node 0 is nobody's child. With parents 0, 0 and 1 for nodes 1 to 3,
  // the sums below make child_start 0, 2, 3, 3, 3, so node 0 owns slots 0 and 1 and node 1 owns
  // slot 2.
  for (std::size_t id = 1; id < count; ++id) ++result.child_start[result.nodes[id].parent + 1];
  for (std::size_t i = 0; i < count; ++i) result.child_start[i + 1] += result.child_start[i];
  result.child_ids.assign(count > 0 ? count - 1 : 0, 0);
  std::vector<std::uint64_t> filled(result.child_start.begin(), result.child_start.end() - 1);
  for (std::size_t id = 1; id < count; ++id) result.child_ids[filled[result.nodes[id].parent]++] = id;
  const auto before = [&result](std::uint64_t a, std::uint64_t b) {
    const auto& x = result.nodes[a];
    const auto& y = result.nodes[b];
    if (x.bytes != y.bytes) return x.bytes > y.bytes;
    // std::string_view compares bytes as unsigned values; a prefix comes first.
    if (const int c = result.name_of(a).compare(result.name_of(b)); c != 0) return c < 0;
    return a < b;
  };
  const auto sort_lists = [&](std::size_t from, std::size_t to) {
    for (std::size_t id = from; id < to; ++id) {
      auto first = result.child_ids.begin() + static_cast<std::ptrdiff_t>(result.child_start[id]);
      auto last = result.child_ids.begin() + static_cast<std::ptrdiff_t>(result.child_start[id + 1]);
      if (last - first > 1) std::sort(first, last, before);
    }
  };
  // The order is total, so lists sorted on several threads come out the same.
  const std::size_t parts = count >= kNodesForThreads ? std::max<std::size_t>(threads, 1) : 1;
  if (parts == 1) {
    sort_lists(0, count);
    return;
  }
  // Declared after sort_lists, so the threads are joined before the lambda they call is destroyed.
  std::vector<std::jthread> sorters;
  std::size_t from = 0;
  for (std::size_t part = 1; part <= parts && from < count; ++part) {
    // Cut where the children counted so far reach this part's share.
    const std::uint64_t share = result.child_ids.size() * part / parts;
    const auto cut = std::lower_bound(result.child_start.begin() + static_cast<std::ptrdiff_t>(from),
                                      result.child_start.end() - 1, share);
    // Going at least one id further keeps each range non-empty when one huge folder covers several
    // shares; the last part takes whatever is left.
    const std::size_t to = part == parts ? count : std::max<std::size_t>(cut - result.child_start.begin(), from + 1);
    sorters.emplace_back([&sort_lists, from, to] { sort_lists(from, to); });
    from = to;
  }
}

base::Result<DiskChildrenPage> build_children_page(const DiskScanResult& result, std::uint64_t node_id,
                                                   std::uint64_t offset, std::uint64_t limit) {
  if (result.nodes.empty() || node_id >= result.nodes.size() || result.nodes[node_id].kind != NodeKind::Directory)
    return base::fail(std::string(kNodeError));
  DiskChildrenPage page;
  page.job_id = result.job_id;
  // A limit of 0 becomes 1 and 250 becomes 100.
  page.limit = limit == 0 ? 1 : std::min(limit, kMaxPageLimit);
  const auto children = result.children_of(node_id);
  page.total = children.size();
  page.offset = std::min(offset, page.total);
  for (std::uint64_t at = node_id;; at = result.nodes[at].parent) {
    page.breadcrumbs.push_back(result.node(at));
    if (result.nodes[at].parent == kNoParent) break;
  }
  std::reverse(page.breadcrumbs.begin(), page.breadcrumbs.end());
  std::uint64_t sized = 0;
  // Tiles and the "other" sums cover the whole folder, not the requested page. Sizes descend, so
  // the first 60 non-empty children are the largest.
  for (const auto child : children) {
    const std::uint64_t bytes = result.nodes[child].bytes;
    if (bytes == 0) continue;
    ++sized;
    if (page.tiles.size() < kMaxTiles) {
      page.tiles.push_back(result.node(child));
      continue;
    }
    ++page.other_count;
    // The sum stops at the largest value instead of wrapping round.
    page.other_bytes = bytes > std::numeric_limits<std::uint64_t>::max() - page.other_bytes
                           ? std::numeric_limits<std::uint64_t>::max()
                           : page.other_bytes + bytes;
  }
  page.zero_count = page.total - sized;
  // With 250 children, offset 200 and limit 100 this ends at 250 and gives 50 items; an offset
  // past the end gives none.
  const std::uint64_t end = std::min(page.total, page.offset + page.limit);
  for (std::uint64_t i = page.offset; i < end; ++i) page.items.push_back(result.node(children[i]));
  page.node = result.node(node_id);
  return page;
}

}  // namespace native_runtime::disk_space
