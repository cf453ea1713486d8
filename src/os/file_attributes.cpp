/*
 * Derives attribute bits from one stat result, the entry's name and its parent folder's device,
 * each test adding bits to the same result.
 */
#include "os/file_attributes.h"

namespace os {

FileAttributes attributes_of(const FileInfo& info, std::string_view name, std::optional<std::uint64_t> parent_device) {
  FileAttributes out;
  // Only the owner's write bit counts: mode 0444 is read-only, 0644 is not.
  if ((info.mode & 0200) == 0) out.bits |= kAttributeReadOnly;
  if (name.starts_with('.')) out.bits |= kAttributeHidden;
  if (info.kind == FileKind::Directory) {
    out.bits |= kAttributeDirectory;
    if (parent_device && *parent_device != info.device) {
      out.bits |= kAttributeReparsePoint;
      out.name_surrogate = true;
    }
  }
  if (info.kind == FileKind::Symlink) {
    out.bits |= kAttributeReparsePoint;
    out.name_surrogate = true;
  }
  return out;
}

}  // namespace os
