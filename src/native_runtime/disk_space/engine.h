#pragma once
// The disk-space scan: one depth-first walk of a folder on a fixed or
// removable disk, one node a directory entry, sizes added up the tree with
// every hard-linked file counted once, and what could not be measured listed
// with its reason. Folders are read through their descriptors (os/dir_handle);
// a symbolic link and a folder on another device (a mount point) are links
// and are not entered, so the walk never leaves its file system.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/disk_space/records.h"

namespace os {
class Env;
}

namespace native_runtime::disk_space {

inline constexpr std::string_view kRootError = "disk:root";
inline constexpr std::size_t kMaxRootBytes = 32760;
inline constexpr std::size_t kMaxIssues = 100;
inline constexpr std::chrono::milliseconds kProgressInterval{200};

struct DiskScanLimits {
  std::uint64_t max_entries = 200000;
  std::uint32_t max_depth = 64;
  std::uint64_t path_text_budget = 67108864;
  std::chrono::milliseconds time_limit{600000};
  // Threads that walk: 1 walks on the calling thread alone; more add helper
  // threads that walk sub-trees ahead of it; 0 adds one helper for each core.
  // The result is the same whatever the number.
  std::uint32_t walkers = 0;
};

struct DiskScanHooks {
  // Lists every folder in the reverse of the system's order.
  bool reverse_listings = false;
  // Called before each entry is read, with the entries read so far.
  std::function<void(std::uint64_t entries)> before_entry;
};

using DiskProgressSink = std::function<void(const DiskScanProgress&)>;

// The canonical folder to walk, or "disk:root": absolute, no NUL, at most
// 32760 bytes, held by a fixed or removable disk's mount, no link up to the
// root, and a folder.
base::Result<std::string> validate_disk_root(os::Env& env, std::string_view root);

// The walk, on the calling thread; "disk:root" before anything is measured.
base::Result<std::shared_ptr<DiskScanResult>> disk_space_engine(os::Env& env, std::string_view root,
                                                                std::string_view job_id,
                                                                const std::atomic<bool>& cancel,
                                                                const DiskScanLimits& limits,
                                                                const DiskProgressSink& progress,
                                                                const DiskScanHooks& hooks = {});

// The backward pass that adds every node into its parent (bytes saturating,
// which sets "overflow"), as the engine runs it.
void aggregate_nodes(DiskScanResult& result);

}  // namespace native_runtime::disk_space
