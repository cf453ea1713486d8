#pragma once
// The size and free space of one disk, for the clean-up page and the
// large-file scan: read_cleanup_drive_space answers a record for a mount
// point of a local file system and nothing (JSON null) for any other text,
// through the "drive_space" collector of the script host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/system/scripts/script_host.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::system::scripts {

inline constexpr std::string_view kInvalidDrivePath = "Invalid drive path";
inline constexpr std::string_view kCannotReadDriveSpace = "Cannot read drive space";
// The mount point the drive-space collector measures.
inline constexpr std::string_view kDriveRootParameter = "PLOVARIX_DRIVE_ROOT";

struct CleanupDriveSpace {
  std::string drive;  // the mount point
  std::uint64_t free_bytes = 0;  // what the user may still fill (df's "Avail")
  std::uint64_t total_bytes = 0;
  bool operator==(const CleanupDriveSpace&) const = default;
};

// "Drive space returned invalid data: " + the reader's message.
std::string drive_space_invalid_data_error(std::string_view message);

// The drive letter that Windows text names as a drive root, upper-cased:
// "c:", "C:\", "C:/", "\\?\C:\" (blanks around allowed); none for a folder
// below the root, a share or a relative name. No Linux path reaches it.
std::optional<char> windows_drive_root_letter(std::string_view text);

// NUL: kInvalidDrivePath. The trimmed text must be exactly the mount point
// of a local file system (one trailing "/" allowed); anything else answers
// no record. The collector's failure is kCannotReadDriveSpace + ": " + its
// cleaned error; an output that is no record is
// drive_space_invalid_data_error.
base::Result<std::optional<CleanupDriveSpace>> read_cleanup_drive_space(os::Env& env, ScriptHost& host,
                                                                        std::string_view root_path);

// The collector of kDriveSpaceScript: statvfs of the mount point it is
// given, printed as {"drive":...,"free_bytes":...,"total_bytes":...}.
void register_drive_space_collector(CollectorRegistry& registry);

}  // namespace native_runtime::system::scripts

template <>
struct payload::RecordTraits<native_runtime::system::scripts::CleanupDriveSpace> {
  using Space = native_runtime::system::scripts::CleanupDriveSpace;
  static constexpr std::string_view name = "CleanupDriveSpace";
  static constexpr auto fields =
      std::tuple{payload::field("drive", &Space::drive), payload::field("free_bytes", &Space::free_bytes),
                 payload::field("total_bytes", &Space::total_bytes)};
};
