/*
 * Plain value types that carry no locking or checks of their own, followed by the trait tables
 * that pair each member with its key. A scan result holds its groups, each group its files, and
 * also a progress value. The scan and a later recycle run share one progress record: the run
 * resets and updates the cleanup fields and leaves the rest as the scan left them. Paths and group
 * ids are more than display text, since a recycle request is matched against the stored groups by
 * these exact strings.
 */
#pragma once
// What the duplicate-file tool shows the page: the progress of a scan and of
// its latest recycle run, the groups of identical files, and the reply of a
// scan, with their JSON keys in the order the page knows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "payload/record.h"

namespace native_runtime::duplicate_files {

struct DuplicateScanProgress {
  std::string stage;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped = 0;
  std::uint64_t checked_files = 0;
  std::uint64_t candidate_files = 0;
  std::uint64_t read_bytes = 0;
  bool truncated = false;
  std::string limit_reason;
  std::uint64_t filtered_files = 0;
  std::uint64_t visited_entries = 0;
  std::uint64_t elapsed_ms = 0;
  // Milliseconds of each finished stage; written with its keys in byte order.
  std::map<std::string, std::uint64_t> stage_ms;
  // A recycle run moves this between "validating" and "recycling", and ends it on "done" or
  // "stopped".
  std::string cleanup_stage;
  std::uint64_t cleanup_total = 0;
  // Counts copies whose check has ended, whether it passed or not, so it can run ahead of
  // cleanup_completed while verified copies wait in a batch.
  std::uint64_t cleanup_verified = 0;
  // Equals cleanup_succeeded plus cleanup_failed: of 5 copies with 3 moved and 1 refused it is 4,
  // and the fifth is still open.
  std::uint64_t cleanup_completed = 0;
  std::uint64_t cleanup_succeeded = 0;
  std::uint64_t cleanup_failed = 0;
  // Sizes of moved copies; a failed one adds nothing.
  std::uint64_t cleanup_bytes = 0;
  // File name of the copy being checked, without its folder; empty once the run ends.
  std::string cleanup_current;
  std::uint64_t cleanup_elapsed_ms = 0;
  // Compares timings too, so two snapshots that differ just in elapsed_ms are unequal.
  bool operator==(const DuplicateScanProgress&) const = default;
};

struct DuplicateFile {
  // Key of the file in a recycle request, compared byte for byte and also used to take moved files
  // out of the group.
  std::string path;  // display path
  std::string name;
  std::uint64_t size_bytes = 0;
  // Whole seconds since 1970; none before 1970.
  std::optional<std::uint64_t> modified_at;
  bool operator==(const DuplicateFile&) const = default;
};

struct DuplicateGroup {
  // Not renumbered when a recycle run drops other groups, so "group-3" may come first afterwards.
  std::string id;  // "group-N", N its place in the scan's result
  std::vector<DuplicateFile> files;
  bool operator==(const DuplicateGroup&) const = default;
};

struct DuplicateScanResult {
  std::string scan_id;
  std::string root_path;
  std::vector<DuplicateGroup> groups;
  DuplicateScanProgress progress;
};

}  // namespace native_runtime::duplicate_files

// A member added to the struct must be added to this tuple as well; leaving it out still compiles.
template <>
struct payload::RecordTraits<native_runtime::duplicate_files::DuplicateScanProgress> {
  using P = native_runtime::duplicate_files::DuplicateScanProgress;
  static constexpr std::string_view name = "DuplicateScanProgress";
  static constexpr auto fields = std::tuple{
      payload::field("stage", &P::stage),
      payload::field("scanned_files", &P::scanned_files),
      payload::field("skipped", &P::skipped),
      payload::field("checked_files", &P::checked_files),
      payload::field("candidate_files", &P::candidate_files),
      payload::field("read_bytes", &P::read_bytes),
      payload::field("truncated", &P::truncated),
      payload::field("limit_reason", &P::limit_reason),
      payload::field("filtered_files", &P::filtered_files),
      payload::field("visited_entries", &P::visited_entries),
      payload::field("elapsed_ms", &P::elapsed_ms),
      payload::field("stage_ms", &P::stage_ms),
      payload::field("cleanup_stage", &P::cleanup_stage),
      payload::field("cleanup_total", &P::cleanup_total),
      payload::field("cleanup_verified", &P::cleanup_verified),
      payload::field("cleanup_completed", &P::cleanup_completed),
      payload::field("cleanup_succeeded", &P::cleanup_succeeded),
      payload::field("cleanup_failed", &P::cleanup_failed),
      payload::field("cleanup_bytes", &P::cleanup_bytes),
      payload::field("cleanup_current", &P::cleanup_current),
      payload::field("cleanup_elapsed_ms", &P::cleanup_elapsed_ms)};
};

template <>
struct payload::RecordTraits<native_runtime::duplicate_files::DuplicateFile> {
  using F = native_runtime::duplicate_files::DuplicateFile;
  static constexpr std::string_view name = "DuplicateFile";
  static constexpr auto fields = std::tuple{payload::field("path", &F::path), payload::field("name", &F::name),
                                            payload::field("size_bytes", &F::size_bytes),
                                            payload::field("modified_at", &F::modified_at)};
};

template <>
struct payload::RecordTraits<native_runtime::duplicate_files::DuplicateGroup> {
  using G = native_runtime::duplicate_files::DuplicateGroup;
  static constexpr std::string_view name = "DuplicateGroup";
  static constexpr auto fields = std::tuple{payload::field("id", &G::id), payload::field("files", &G::files)};
};

template <>
struct payload::RecordTraits<native_runtime::duplicate_files::DuplicateScanResult> {
  using R = native_runtime::duplicate_files::DuplicateScanResult;
  static constexpr std::string_view name = "DuplicateScanResult";
  static constexpr auto fields =
      std::tuple{payload::field("scan_id", &R::scan_id), payload::field("root_path", &R::root_path),
                 payload::field("groups", &R::groups), payload::field("progress", &R::progress)};
};
