#pragma once
// Fixed, stable orders of tool results: documents by path bytes, index roots
// by path components, large files by size, recognised text boxes by position.
#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "payload/json_fwd.h"
#include "payload/path_rules.h"

namespace payload {

// Entries without a string "path" first; then the UTF-8 bytes of "path".
void merge_documents_by_path(std::vector<Json>& documents);

// IEEE 754 total order of 32-bit floats (-0 before +0, NaNs by sign at the ends).
inline std::strong_ordering f32_total_order(float a, float b) {
  auto key = [](float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  return key(a) <=> key(b);
}

// Ascending by path components; `path_of(entry)` gives a std::filesystem::path.
template <class T, class PathOf>
void merge_roots_by_path(std::vector<T>& roots, PathOf path_of) {
  std::stable_sort(roots.begin(), roots.end(), [&](const T& a, const T& b) {
    return compare_paths_by_components(std::filesystem::path(path_of(a)).native(),
                                       std::filesystem::path(path_of(b)).native(), kNativePathStyle) < 0;
  });
}

// Larger first; equal sizes by the UTF-8 bytes of the name.
template <class T, class SizeOf, class NameOf>
void merge_large_files_by_size(std::vector<T>& files, SizeOf size_of, NameOf name_of) {
  std::stable_sort(files.begin(), files.end(), [&](const T& a, const T& b) {
    const std::uint64_t sa = size_of(a);
    const std::uint64_t sb = size_of(b);
    if (sa != sb) return sa > sb;
    return std::string_view(name_of(a)) < std::string_view(name_of(b));
  });
}

// Smaller top first, then smaller left, both in the total order of f32.
template <class T, class TopOf, class LeftOf>
void merge_ocr_boxes_by_position(std::vector<T>& boxes, TopOf top_of, LeftOf left_of) {
  std::stable_sort(boxes.begin(), boxes.end(), [&](const T& a, const T& b) {
    if (auto c = f32_total_order(top_of(a), top_of(b)); c != 0) return c < 0;
    return f32_total_order(left_of(a), left_of(b)) < 0;
  });
}

}  // namespace payload
