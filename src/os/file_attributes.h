#pragma once
// The Windows file attribute bits that the file tools' skip rules test, read
// from one stat (links not followed) and the device of the folder it was met
// in. A symbolic link is a reparse point, and so is a folder on another
// device than its parent (a mount point met inside a walk): both count as
// name-surrogate links, so no walk leaves its file system. Linux has no
// system, offline or recall bits; they are never set.
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/env.h"

namespace os {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttributeRecallOnDataAccess = 0x400000;

// Reparse point, offline and both recall bits: what a measuring walk cannot read.
inline constexpr std::uint32_t kUnmeasuredMask = 0x441400;
// The same with hidden and system: a file or folder the scans leave alone.
inline constexpr std::uint32_t kProtectionMask = 0x441406;
// The same with read-only: what a walk leaves out, a plain folder excepted.
inline constexpr std::uint32_t kWalkExclusionMask = 0x441407;
// The same with the directory bit: what is never a candidate for removal.
inline constexpr std::uint32_t kCandidateExclusionMask = 0x441417;

struct FileAttributes {
  std::uint32_t bits = 0;
  // A reparse point that names another place (a link or a mount point).
  bool name_surrogate = false;
};

// From the entry's own stat; `parent_device` is the device of the folder it
// was listed in (none when unknown, so no mount point is recognised).
FileAttributes attributes_of(const FileInfo& info, std::string_view name,
                             std::optional<std::uint64_t> parent_device = std::nullopt);

}  // namespace os
