/*
 * Plain records carry the clean-up's figures, with no behaviour beyond one comparison. Sums per
 * rule roll up into a tier and tiers into a scan, while a run keeps a list of items beside its
 * totals. Each record has a RecordTraits specialisation below that pairs key texts with member
 * pointers. A member added to a struct therefore stays unknown to the payload code until its
 * traits list it too.
 */
#pragma once
// What the clean-up answers: a tier measured (the scan) and a tier cleaned
// (the run), each with the keys in the order the pages read them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "payload/record.h"

namespace native_runtime::system::cleanup {

// The clean-up's sums stop at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The builtin reports whether the exact sum fits in 64 bits. UINT64_MAX - 1 plus 5 would wrap to
  // 3, so the largest value is returned instead.
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

struct CleanupRuleSummary {
  std::string rule_id;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  bool operator==(const CleanupRuleSummary&) const = default;
};

struct CleanupTierSummary {
  std::string tier;
  // Both sums are the saturating totals of the entries in summaries.
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  std::vector<CleanupRuleSummary> summaries;
};

struct CleanupRunItem {
  std::string rule_id;
  std::string path;
  bool ok = false;
  // Stays 0 for a failed item, whatever the file's size.
  std::uint64_t freed_bytes = 0;
  std::optional<std::string> error;  // null when ok
};

struct CleanupRunResult {
  std::string tier;
  // With files of 4096 and 8192 bytes where the second cannot be removed, this is 12288,
  // freed_bytes is 4096 and failed_count is 1.
  std::uint64_t total_bytes = 0;
  std::uint64_t freed_bytes = 0;
  // Goes on counting after failures stop being listed, so it can exceed the failed entries in
  // items.
  std::uint64_t failed_count = 0;
  std::vector<CleanupRunItem> items;
};

struct CleanupScanResult {
  std::string system_drive;
  bool is_admin = false;
  std::vector<CleanupTierSummary> tiers;  // low, medium, high
};

}  // namespace native_runtime::system::cleanup

// The specialisations stand outside the cleanup namespace because C++ allows them only in a
// namespace that encloses the template's own. They follow the structs because a member pointer
// needs the complete type.
template <>
struct payload::RecordTraits<native_runtime::system::cleanup::CleanupRuleSummary> {
  using R = native_runtime::system::cleanup::CleanupRuleSummary;
  static constexpr std::string_view name = "CleanupRuleSummary";
  static constexpr auto fields = std::tuple{payload::field("rule_id", &R::rule_id), payload::field("bytes", &R::bytes),
                                            payload::field("count", &R::count)};
};

template <>
struct payload::RecordTraits<native_runtime::system::cleanup::CleanupTierSummary> {
  using R = native_runtime::system::cleanup::CleanupTierSummary;
  static constexpr std::string_view name = "CleanupTierSummary";
  static constexpr auto fields = std::tuple{payload::field("tier", &R::tier), payload::field("bytes", &R::bytes),
                                            payload::field("count", &R::count),
                                            payload::field("summaries", &R::summaries)};
};

template <>
struct payload::RecordTraits<native_runtime::system::cleanup::CleanupRunItem> {
  using R = native_runtime::system::cleanup::CleanupRunItem;
  static constexpr std::string_view name = "CleanupRunItem";
  static constexpr auto fields =
      std::tuple{payload::field("rule_id", &R::rule_id), payload::field("path", &R::path),
                 payload::field("ok", &R::ok), payload::field("freed_bytes", &R::freed_bytes),
                 payload::field("error", &R::error)};
};

template <>
struct payload::RecordTraits<native_runtime::system::cleanup::CleanupRunResult> {
  using R = native_runtime::system::cleanup::CleanupRunResult;
  static constexpr std::string_view name = "CleanupRunResult";
  static constexpr auto fields =
      std::tuple{payload::field("tier", &R::tier), payload::field("total_bytes", &R::total_bytes),
                 payload::field("freed_bytes", &R::freed_bytes), payload::field("failed_count", &R::failed_count),
                 payload::field("items", &R::items)};
};

template <>
struct payload::RecordTraits<native_runtime::system::cleanup::CleanupScanResult> {
  using R = native_runtime::system::cleanup::CleanupScanResult;
  static constexpr std::string_view name = "CleanupScanResult";
  static constexpr auto fields = std::tuple{payload::field("system_drive", &R::system_drive),
                                            payload::field("is_admin", &R::is_admin),
                                            payload::field("tiers", &R::tiers)};
};
