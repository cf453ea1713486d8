#pragma once
// The large-file scan: the biggest files below one folder, each with its
// category, risk and advice, registered in the scan session so that a later
// move to the Trash can prove the file is still the one that was listed.
//
// The walk is one folder at a time (last found, first listed), one fstatat
// per entry (the listing's attributes and the entry's own are the same
// stat), one identity read per candidate, and no file is ever opened. It
// stops after 250,000 files or at 1,200 candidates and says so. The session
// is checked before each folder and each entry: a cancelled or expired one
// ends the scan with "cleanup-scan-cancelled" and no list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/scan_sessions/scan_sessions.h"
#include "native_runtime/system/large_files/records.h"
#include "native_runtime/system/scripts/script_host.h"

namespace os {
class Env;
}

namespace native_runtime::system::large_files {

inline constexpr std::uint64_t kMaxScannedFiles = 250000;
inline constexpr std::size_t kMaxCandidates = 1200;

struct LargeFileScanRequest {
  std::string root_path;
  std::optional<std::uint64_t> min_size_mb;
  std::optional<std::string> mode;
  bool allow_system_drive_root = false;
};

struct LargeFileScanHooks {
  // Called before each folder is listed (tests hold the walk there).
  std::function<void(const std::string& folder)> before_folder;
};

// Every field of the reply but scan_id, or the text why not: the scan-folder
// check's sentences and "cleanup-scan-cancelled". The drive space comes from
// the host's drive-space collector (null when the root is no mount point).
base::Result<LargeFileScanResult> scan_large_files_worker(os::Env& env, scripts::ScriptHost& host,
                                                          const LargeFileScanRequest& request,
                                                          core::scan_sessions::ScanSession& session,
                                                          const LargeFileScanHooks& hooks = {});

}  // namespace native_runtime::system::large_files
