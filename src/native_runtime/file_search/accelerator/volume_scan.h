#pragma once
// The scan request on the service's side: every file of one NTFS volume that
// lies in the request's scope and that the client may read, from two passes
// over the master file table, streamed as Files with Progress along the way
// and closed by Done with the journal position noted before the first read.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/scope.h"
#include "native_runtime/file_search/accelerator/server.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::size_t kScanMapLimit = 1000000;
inline constexpr std::uint64_t kFirstPassProgressStep = 32768;
inline constexpr std::uint64_t kSecondPassProgressStep = 4096;
inline constexpr std::size_t kMaxFolderDepth = 512;
inline constexpr std::size_t kMaxFolderPathUnits = 32700;
inline constexpr std::size_t kMaxEntryPathUnits = 32767;

// Seen by tests: called with the pass (1 or 2) and the call count before each
// record is handled; whatever it throws is a fault inside the pass.
struct ScanHooks {
  std::function<void(int pass, std::uint64_t calls)> on_call;
};

// Done after both passes, or: "file-search:volume", "file-search:volume-access",
// "file-search:volume-read" (also for a fault inside a pass),
// "file-search:cancelled", "file-search:index-limit", or the pipe's error.
base::Status accelerator_scan_volume(ServerConnection& connection, const ServerScope& scope,
                                     const ScanHooks& hooks = {});

// Seconds since 1970 of an NTFS time (100 ns units since 1601), truncated
// toward zero; none before 1969-12-31T23:59:59.0000001 or past the range.
std::optional<std::uint64_t> ntfs_time_seconds(std::uint64_t filetime);

}  // namespace native_runtime::file_search::accelerator
