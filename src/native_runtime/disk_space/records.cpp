/*
 * Turns the scan's compact in-memory tree into the JSON the front end receives. Tree nodes hold
 * offsets into one shared path text and a flat child index, and the accessors here resolve those
 * into views or into self-contained copies. The reply builders work on the copies, and the summary
 * takes node 0 as the root. Progress is written straight to text and bypasses the JSON object
 * type.
 */
#include "native_runtime/disk_space/records.h"

#include "payload/write.h"

namespace native_runtime::disk_space {

std::string_view kind_text(NodeKind kind) {
  switch (kind) {
    case NodeKind::File: return "file";
    case NodeKind::Directory: return "directory";
    // Leaving the switch without a default lets a compiler warn when a new kind has no text; the
    // shared ending also covers values outside the enumeration.
    case NodeKind::Skipped: break;
  }
  return "skipped";
}

std::string_view reason_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::Missing: return "missing";
    case SkipReason::Permission: return "permission";
    case SkipReason::Read: return "read";
    case SkipReason::Link: return "link";
    case SkipReason::Offline: return "offline";
    case SkipReason::Identity: return "identity";
    case SkipReason::Depth: return "depth";
    // None yields an empty text, which the JSON builder for nodes avoids by sending null.
    case SkipReason::None: break;
  }
  return "";
}

std::string_view limit_text(LimitReason reason) {
  switch (reason) {
    case LimitReason::Entries: return "entries";
    case LimitReason::Time: return "time";
    case LimitReason::Memory: return "memory";
    case LimitReason::Overflow: return "overflow";
    case LimitReason::Depth: return "depth";
    case LimitReason::None: break;
  }
  return "";
}

// The id must be below the node count, as it is not checked here. The view points into the path
// text, so it lasts only while that text is neither changed nor destroyed.
std::string_view DiskScanResult::path_of(std::uint64_t id) const {
  const auto& node = nodes[id];
  return std::string_view(paths).substr(node.path_offset, node.path_length);
}

// The start is counted from the beginning of this node's path, not of the whole text: for "/mnt/a"
// with a start of 5 the name is "a".
std::string_view DiskScanResult::name_of(std::uint64_t id) const { return path_of(id).substr(nodes[id].name_start); }

// The index needs one more entry than there are nodes, since each range ends where the next
// begins. With starts 0, 2, 2, 3, node 0 has two children, node 1 has none and node 2 has the one
// at position 2. Id 3 has no end entry and gives an empty span, as does an index not yet filled.
std::span<const std::uint64_t> DiskScanResult::children_of(std::uint64_t id) const {
  if (id + 1 >= child_start.size()) return {};
  return std::span<const std::uint64_t>(child_ids).subspan(child_start[id], child_start[id + 1] - child_start[id]);
}

Node DiskScanResult::node(std::uint64_t id) const {
  const TreeNode& t = nodes[id];
  Node out;
  out.id = id;
  // The no-parent marker becomes an empty optional here, so the huge number never reaches a reply.
  if (t.parent != kNoParent) out.parent = t.parent;
  out.path = std::string(path_of(id));
  out.name = std::string(name_of(id));
  out.kind = t.kind;
  out.bytes = t.bytes;
  out.logical_bytes = t.logical_bytes;
  out.files = t.files;
  out.directories = t.directories;
  out.reason = t.reason;
  out.duplicate = t.duplicate;
  out.partial = t.partial;
  return out;
}

payload::Json node_json(const Node& node) {
  payload::Json out = payload::Json::object();
  out["id"] = node.id;
  // Both branches are wrapped as JSON values because the conditional needs a common type for a
  // number and null.
  out["parent"] = node.parent ? payload::Json(*node.parent) : payload::Json(nullptr);
  out["name"] = node.name;
  out["path"] = node.path;
  out["kind"] = kind_text(node.kind);
  out["bytes"] = node.bytes;
  out["logicalBytes"] = node.logical_bytes;
  out["files"] = node.files;
  out["directories"] = node.directories;
  out["duplicate"] = node.duplicate;
  out["partial"] = node.partial;
  out["reason"] = node.reason == SkipReason::None ? payload::Json(nullptr) : payload::Json(reason_text(node.reason));
  return out;
}

namespace {

payload::Json nodes_json(const std::vector<Node>& nodes) {
  payload::Json out = payload::Json::array();
  for (const auto& node : nodes) out.push_back(node_json(node));
  return out;
}

}  // namespace

// The result must hold at least one node, because the root is read without a check. The issue
// count is sent beside the list since the list keeps only the first 100 and the count can be
// higher.
payload::Json summary_json(const DiskScanResult& result) {
  payload::Json issues = payload::Json::array();
  for (const auto& issue : result.issues)
    issues.push_back(payload::Json{{"path", issue.path}, {"reason", reason_text(issue.reason)}});
  payload::Json out = payload::Json::object();
  out["jobId"] = result.job_id;
  out["root"] = node_json(result.node(0));
  out["files"] = result.files;
  out["directories"] = result.directories;
  out["entries"] = result.entries;
  out["hardLinks"] = result.hard_links;
  out["links"] = result.links;
  out["skipped"] = result.skipped;
  out["issueCount"] = result.issue_count;
  out["issues"] = std::move(issues);
  out["cancelled"] = result.cancelled;
  out["partial"] = result.partial;
  out["limitReason"] = result.limit_reason == LimitReason::None ? payload::Json(nullptr)
                                                                 : payload::Json(limit_text(result.limit_reason));
  out["elapsedMs"] = result.elapsed_ms;
  return out;
}

// The lists keep the order the page gives them, and an empty list is sent as an empty array, not
// as null.
payload::Json page_json(const DiskChildrenPage& page) {
  payload::Json out = payload::Json::object();
  out["jobId"] = page.job_id;
  out["node"] = node_json(page.node);
  out["breadcrumbs"] = nodes_json(page.breadcrumbs);
  out["items"] = nodes_json(page.items);
  out["total"] = page.total;
  out["offset"] = page.offset;
  out["limit"] = page.limit;
  out["tiles"] = nodes_json(page.tiles);
  out["otherBytes"] = page.other_bytes;
  out["otherCount"] = page.other_count;
  out["zeroCount"] = page.zero_count;
  return out;
}

payload::Json accepted_json(bool accepted) { return payload::Json{{"accepted", accepted}}; }

// Appending text by hand fixes the key order, which a JSON object value would rearrange. The id
// and the path go through the string writer, which has to supply the quotes as well as the
// escaping, since none are added around them here. Each later key brings its own leading comma, so
// 3 files append ,"files":3 and a new field must follow the same pattern.
std::string progress_json(const DiskScanProgress& progress) {
  std::string out = "{\"jobId\":";
  payload::write_string(out, progress.job_id);
  out += ",\"files\":" + std::to_string(progress.files);
  out += ",\"directories\":" + std::to_string(progress.directories);
  out += ",\"entries\":" + std::to_string(progress.entries);
  out += ",\"bytes\":" + std::to_string(progress.bytes);
  out += ",\"skipped\":" + std::to_string(progress.skipped);
  out += ",\"currentPath\":";
  payload::write_string(out, progress.current_path);
  out += ",\"elapsedMs\":" + std::to_string(progress.elapsed_ms) + "}";
  return out;
}

}  // namespace native_runtime::disk_space
