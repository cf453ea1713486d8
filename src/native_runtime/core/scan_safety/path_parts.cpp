/*
 * Cuts a path's text into typed components without touching the disk. Runs of separators vanish,
 * but "." and ".." stay as parts, so resolving them is left to the caller. For Windows text the
 * prefix is measured first, then a root is added, and the remainder goes through the same name
 * loop as POSIX text. The parts are views into the given text, so a result must not outlive it.
 */
#include "native_runtime/core/scan_safety/path_parts.h"

namespace native_runtime::core::scan_safety {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool either_separator(char c) { return c == '\\' || c == '/'; }

// Where the name starting at `from` ends.
std::size_t name_end(std::string_view text, std::size_t from, bool verbatim) {
  while (from < text.size() && !(verbatim ? text[from] == '\\' : either_separator(text[from]))) ++from;
  return from;
}

// "\\server\share" from `start` (after the two leading characters): the end of the share.
std::size_t share_end(std::string_view text, std::size_t start, bool verbatim) {
  // In "\\srv\data\x" the scan starts at 2, stops at 5, starts again at 6 and stops at 10, giving
  // "\\srv\data". Without a share the end is that of the text.
  std::size_t end = name_end(text, start, verbatim);
  if (end < text.size()) end = name_end(text, end + 1, verbatim);
  return end;
}

void add_names(std::string_view rest, bool verbatim, bool windows, SplitPath& out) {
  const auto is_separator = [&](char c) { return windows ? (verbatim ? c == '\\' : either_separator(c)) : c == '/'; };
  std::size_t i = 0;
  while (i < rest.size()) {
    if (is_separator(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    const auto name = rest.substr(i, j - i);
    // Verbatim text takes dots literally, so there "." and ".." become Normal names.
    if (!verbatim && name == ".") out.parts.push_back({PartKind::Current, name});
    else if (!verbatim && name == "..") out.parts.push_back({PartKind::Parent, name});
    else out.parts.push_back({PartKind::Normal, name});
    i = j;
  }
}

SplitPath split_windows(std::string_view text) {
  SplitPath out;
  std::size_t after = 0;
  bool verbatim = false;
  // Set for the prefixes that stand for a rooted place even with no separator after them:
  // "\\srv\data" gets a root, while "C:" alone, being relative to that drive's current folder,
  // does not.
  bool implicit_root = false;
  // "\\?\" and "\\.\" also begin with two separators, so both must be tested before the plain
  // server form.
  if (text.starts_with("\\\\?\\")) {
    verbatim = true;
    const auto rest = text.substr(4);
    if (rest.starts_with("UNC\\")) {
      out.prefix = PrefixKind::VerbatimUnc;
      after = share_end(text, 8, true);
      implicit_root = true;
    } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\')) {
      out.prefix = PrefixKind::VerbatimDisk;
      // Six characters cover "\\?\C:". A text such as "\\?\C:x" fails the test above and falls to
      // the general verbatim case.
      after = 6;
    } else {
      out.prefix = PrefixKind::Verbatim;
      after = name_end(text, 4, true);
      implicit_root = true;
    }
  } else if (text.starts_with("\\\\.\\")) {
    out.prefix = PrefixKind::Device;
    after = name_end(text, 4, false);
    implicit_root = true;
  } else if (text.size() >= 2 && either_separator(text[0]) && either_separator(text[1])) {
    out.prefix = PrefixKind::Unc;
    after = share_end(text, 2, false);
    implicit_root = true;
  } else if (text.size() >= 2 && is_letter(text[0]) && text[1] == ':') {
    out.prefix = PrefixKind::Disk;
    after = 2;
  }
  if (out.prefix != PrefixKind::None) out.parts.push_back({PartKind::Prefix, text.substr(0, after)});
  const auto rest = text.substr(after);
  const bool physical_root = !rest.empty() && (verbatim ? rest[0] == '\\' : either_separator(rest[0]));
  if (physical_root || implicit_root) out.parts.push_back({PartKind::Root, "\\"});
  add_names(rest, verbatim, true, out);
  return out;
}

}  // namespace

bool SplitPath::is_drive_root() const {
  // A Windows root without a drive is stored as "\", so the text comparison keeps it from passing
  // as the POSIX root.
  if (prefix == PrefixKind::None)
    return parts.size() == 1 && parts[0].kind == PartKind::Root && parts[0].text == "/";
  // "C:" has one part and "C:\a" three, so neither counts.
  return (prefix == PrefixKind::Disk || prefix == PrefixKind::VerbatimDisk) && parts.size() == 2 &&
         parts[1].kind == PartKind::Root;
}

bool SplitPath::has_normal_name() const {
  for (const auto& part : parts)
    if (part.kind == PartKind::Normal) return true;
  return false;
}

SplitPath split_path(std::string_view path, payload::PathStyle style) {
  if (style == payload::PathStyle::Windows) return split_windows(path);
  SplitPath out;
  if (path.starts_with('/')) out.parts.push_back({PartKind::Root, "/"});
  add_names(path, false, false, out);
  return out;
}

}  // namespace native_runtime::core::scan_safety
