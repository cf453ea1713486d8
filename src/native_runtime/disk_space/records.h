#pragma once
// The disk-space analyser's result and the records the front end receives:
// the scanned tree (one node a directory entry, in one list whose position is
// the node's id), the skips with their reasons, the scan's summary, one page
// of a folder's children, and the progress payload.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/json.h"

namespace native_runtime::disk_space {

enum class NodeKind : std::uint8_t { Skipped, File, Directory };
enum class SkipReason : std::uint8_t { None, Missing, Permission, Read, Link, Offline, Identity, Depth };
enum class LimitReason : std::uint8_t { None, Entries, Time, Memory, Overflow, Depth };

std::string_view kind_text(NodeKind kind);
std::string_view reason_text(SkipReason reason);
std::string_view limit_text(LimitReason reason);

inline constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

// A node as the result keeps it: its texts live in the result's path arena.
struct TreeNode {
  std::uint64_t parent = kNoParent;
  std::uint64_t path_offset = 0;
  std::uint32_t path_length = 0;
  std::uint32_t name_start = 0;  // where the name begins within the path
  NodeKind kind = NodeKind::Skipped;
  SkipReason reason = SkipReason::None;
  bool duplicate = false;
  bool partial = false;
  std::uint64_t bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
};

// A node as the replies carry it.
struct Node {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent;
  std::string name;
  std::string path;
  NodeKind kind = NodeKind::Skipped;
  std::uint64_t bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  SkipReason reason = SkipReason::None;
  bool duplicate = false;
  bool partial = false;
};

struct DiskScanIssue {
  std::string path;
  SkipReason reason = SkipReason::None;
};

struct DiskScanResult {
  std::string job_id;
  LimitReason limit_reason = LimitReason::None;
  std::uint64_t elapsed_ms = 0;
  std::vector<DiskScanIssue> issues;  // the first 100
  std::uint64_t files = 0;
  std::uint64_t directories = 0;  // the root included
  std::uint64_t entries = 0;
  std::uint64_t hard_links = 0;
  // Symbolic links and mount points met in the tree: listed, not entered.
  std::uint64_t links = 0;
  std::uint64_t skipped = 0;
  std::uint64_t issue_count = 0;
  bool cancelled = false;
  bool partial = false;

  std::vector<TreeNode> nodes;
  std::string paths;  // every node's path text, one after another
  // Every node's children, ordered once the result is finished:
  // child_ids[child_start[n] .. child_start[n + 1]).
  std::vector<std::uint64_t> child_start;
  std::vector<std::uint64_t> child_ids;

  std::string_view path_of(std::uint64_t id) const;
  std::string_view name_of(std::uint64_t id) const;
  std::span<const std::uint64_t> children_of(std::uint64_t id) const;
  Node node(std::uint64_t id) const;
};

struct DiskChildrenPage {
  std::string job_id;
  Node node;
  std::vector<Node> breadcrumbs;
  std::vector<Node> items;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::vector<Node> tiles;
  std::uint64_t other_bytes = 0;
  std::uint64_t other_count = 0;
  std::uint64_t zero_count = 0;
};

struct DiskScanProgress {
  std::string job_id;
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::string current_path;
  std::uint64_t elapsed_ms = 0;
};

// The replies are JSON object values, whose text lists keys in byte order.
payload::Json node_json(const Node& node);
payload::Json summary_json(const DiskScanResult& result);
payload::Json page_json(const DiskChildrenPage& page);
payload::Json accepted_json(bool accepted);
// The progress payload, written in its own key order.
std::string progress_json(const DiskScanProgress& progress);

}  // namespace native_runtime::disk_space
