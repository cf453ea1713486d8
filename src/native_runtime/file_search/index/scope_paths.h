#pragma once
// Path lists of file search: the keys of scope-policy root entries, in-place
// path-list filters, a set of excluded paths, and the filters the worker's
// rows pass.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {

using payload::kNativePathStyle;
using payload::PathStyle;

// Each entry holds UTF-16LE path bytes; the keys come back in entry order, or
// the first failure: "file-search:scope-policy" (length outside 1-65534, a
// relative path, a ".." part) or "file-search:cache" (odd length).
base::Result<std::vector<std::string>> decode_scope_root_entries(std::span<const std::string> entries,
                                                                 PathStyle style = kNativePathStyle);

// In place: drops every path equal to one of `listed`; the rest keep their order.
void retain_paths_not_listed(std::vector<std::string>& paths, std::span<const std::string> listed,
                             PathStyle style = kNativePathStyle);
void retain_paths_not_equal(std::vector<std::string>& paths, std::string_view path,
                            PathStyle style = kNativePathStyle);

// A set of paths tested by path equality.
class ExcludedPaths {
 public:
  explicit ExcludedPaths(PathStyle style = kNativePathStyle) : style_(style) {}
  void insert(std::string_view path) { keys_.insert(payload::path_equality_key(path, style_)); }
  bool empty() const { return keys_.empty(); }
  bool contains(std::string_view path) const { return keys_.contains(payload::path_equality_key(path, style_)); }

 private:
  PathStyle style_;
  std::unordered_set<std::string> keys_;
};

struct WorkerRowFilter {
  std::string scan_root;
  std::vector<std::string> configured_roots;
  const ExcludedPaths* excluded = nullptr;
  PathStyle style = kNativePathStyle;
};

// Below the scan root, governed by the same configured root as the scan root
// (or both by none), and not excluded.
bool worker_row_in_root(std::string_view row_path, const WorkerRowFilter& filter);
// Below the scan root and not excluded.
bool worker_row_under_root(std::string_view row_path, const WorkerRowFilter& filter);

}  // namespace native_runtime::file_search
