#pragma once
// Paths split into their components, in both styles: POSIX (an optional root,
// then names) and Windows text (a prefix as written, such as "C:", "\\?\C:",
// "\\server\share" or "\\.\device", a root, then names; after "\\?\" only "\"
// separates). The checks of this module compare paths component by component.
#include <string_view>
#include <vector>

#include "payload/path_rules.h"

namespace native_runtime::core::scan_safety {

enum class PrefixKind { None, Disk, VerbatimDisk, Unc, VerbatimUnc, Device, Verbatim };
enum class PartKind { Prefix, Root, Current, Parent, Normal };

struct PathPart {
  PartKind kind;
  std::string_view text;  // the prefix as written, "\" or "/" for the root, the name otherwise
};

struct SplitPath {
  PrefixKind prefix = PrefixKind::None;
  std::vector<PathPart> parts;  // the prefix first, then the root, when present
  // A drive prefix (plain or verbatim) and the root, nothing more; "/" alone for POSIX.
  bool is_drive_root() const;
  bool has_normal_name() const;
};

SplitPath split_path(std::string_view path, payload::PathStyle style);

}  // namespace native_runtime::core::scan_safety
