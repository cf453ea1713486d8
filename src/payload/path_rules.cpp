/*
 * Parses, compares and normalises path text without touching the file system, so links and ".."
 * are not resolved. Equality, leading-part, ordering, absoluteness and parent-part checks parse
 * the text into a prefix and parts. path_compare_key and path_is_within_roots work on normalised
 * text instead, and the two approaches can disagree: the Windows texts "C:\A" and "C:\a" differ
 * for paths_equal but share one compare key. Parsed parts are views, so the text given to a parser
 * must outlive its result.
 */
#include "payload/path_rules.h"

#include <string>
#include <vector>

#include "base/utf8.h"

namespace payload {
namespace {

// The declared order matters: compare_paths_by_components sorts by it, and path_equality_key
// writes it as a digit.
enum class PrefixKind { None, Disk, Unc, DeviceNs, Verbatim, VerbatimUnc, VerbatimDisk };
// Also an ordering: a root sorts before a name, so "/a" comes before "a", and ".." comes before
// ordinary names.
enum class PartKind { Root, Current, Parent, Normal };

// The text is a view into the parsed path, except for a root, where it points at a literal.
struct Part {
  PartKind kind;
  std::string_view text;
};

struct ParsedPath {
  PrefixKind prefix = PrefixKind::None;
  // Upper-casing the drive letter makes "c:" and "C:" agree; server, share and other names keep
  // their case.
  std::string first;   // drive letter (upper case), server, or verbatim/device name
  std::string second;  // share
  std::vector<Part> parts;  // the root marker, if any, comes first
};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits at the first separator: the text before it, and the rest from it on.
std::pair<std::string_view, std::string_view> take_name(std::string_view text, bool verbatim) {
  // Without a separator the whole text is the name and the rest is empty.
  std::size_t i = 0;
  while (i < text.size() && !(verbatim ? text[i] == '\\' : is_windows_separator(text[i]))) ++i;
  return {text.substr(0, i), text.substr(i)};
}

// The caller must add the root to `out` first, because an empty part list is what lets a leading
// "." count. So "./a/./b" gives ".", "a", "b", while "/./a" gives the root and "a". Runs of
// separators produce no empty parts.
void split_parts(std::string_view rest, bool verbatim, bool windows, ParsedPath& out) {
  const auto is_sep = [&](char c) { return windows ? (verbatim ? c == '\\' : is_windows_separator(c)) : c == '/'; };
  std::size_t i = 0;
  // A leading "." counts only where no root precedes it ("C:.\a" keeps it too).
  bool first_part = out.parts.empty();
  while (i < rest.size()) {
    if (is_sep(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    const std::string_view name = rest.substr(i, j - i);
    if (!verbatim && name == ".") {
      if (first_part) out.parts.push_back({PartKind::Current, name});
    } else if (!verbatim && name == "..") {
      out.parts.push_back({PartKind::Parent, name});
    } else {
      // In verbatim text "." and ".." also land here, as ordinary names.
      out.parts.push_back({PartKind::Normal, name});
    }
    first_part = false;
    i = j;
  }
}

ParsedPath parse_posix(std::string_view text) {
  ParsedPath out;
  // The slash stays in the text, and split_parts skips it as a separator, so "//a" is one root and
  // "a".
  if (!text.empty() && text[0] == '/') out.parts.push_back({PartKind::Root, "/"});
  split_parts(text, false, false, out);
  return out;
}

// The "\\?\" and "\\.\" markers are tested before the general pair of separators, which they would
// also match. As an example, "\\srv\share\a" gives server "srv", share "share", then the root and
// "a".
ParsedPath parse_windows(std::string_view text) {
  ParsedPath out;
  std::string_view rest = text;
  bool verbatim = false;
  bool implicit_root = false;
  if (rest.starts_with("\\\\?\\")) {
    verbatim = true;
    rest.remove_prefix(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      out.prefix = PrefixKind::VerbatimUnc;
      auto [server, after] = take_name(rest, true);
      out.first = server;
      // Drops the separator between server and share; otherwise the next take_name would stop at
      // once with an empty share. A text ending after the server has nothing to drop.
      if (!after.empty()) after.remove_prefix(1);
      auto [share, tail] = take_name(after, true);
      out.second = share;
      rest = tail;
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
               (rest.size() == 2 || rest[2] == '\\')) {
      out.prefix = PrefixKind::VerbatimDisk;
      out.first = std::string(1, ascii_upper(rest[0]));
      rest.remove_prefix(2);
    } else {
      // Also takes a drive letter followed by other text: "\\?\C:x" has the name "C:x".
      out.prefix = PrefixKind::Verbatim;
      auto [name, tail] = take_name(rest, true);
      out.first = name;
      rest = tail;
    }
    // A verbatim drive gets a root only from a real separator; the other verbatim forms have one
    // even when the text ends after the prefix.
    implicit_root = out.prefix != PrefixKind::VerbatimDisk;
  } else if (rest.starts_with("\\\\.\\")) {
    rest.remove_prefix(4);
    out.prefix = PrefixKind::DeviceNs;
    auto [name, tail] = take_name(rest, false);
    out.first = name;
    rest = tail;
    implicit_root = true;
  } else if (rest.size() >= 2 && is_windows_separator(rest[0]) && is_windows_separator(rest[1])) {
    rest.remove_prefix(2);
    out.prefix = PrefixKind::Unc;
    auto [server, after] = take_name(rest, false);
    out.first = server;
    if (!after.empty()) after.remove_prefix(1);
    auto [share, tail] = take_name(after, false);
    out.second = share;
    rest = tail;
    implicit_root = true;
  } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
    out.prefix = PrefixKind::Disk;
    out.first = std::string(1, ascii_upper(rest[0]));
    rest.remove_prefix(2);
  }
  const bool physical_root = !rest.empty() && (verbatim ? rest[0] == '\\' : is_windows_separator(rest[0]));
  // At most one root is added, so "\\srv\share" and "\\srv\share\" parse alike, while "C:a" has no
  // root and differs from "C:\a".
  if (physical_root || implicit_root) out.parts.push_back({PartKind::Root, "\\"});
  split_parts(rest, verbatim, true, out);
  return out;
}

ParsedPath parse(std::string_view text, PathStyle style) {
  return style == PathStyle::Windows ? parse_windows(text) : parse_posix(text);
}

bool same_prefix(const ParsedPath& a, const ParsedPath& b) {
  return a.prefix == b.prefix && a.first == b.first && a.second == b.second;
}

bool same_part(const Part& a, const Part& b) { return a.kind == b.kind && (a.kind == PartKind::Root || a.text == b.text); }

// Meant for compare keys, where Windows "/" has already become "\".
bool is_separator(char c, PathStyle style) { return style == PathStyle::Windows ? c == '\\' : c == '/'; }

}  // namespace

// On Windows "\\?\C:\Data\" becomes "c:\data", while "C:\" becomes "c:\" and keeps its separator
// because of the length limit.
std::string path_compare_key(std::string_view path, PathStyle style) {
  std::string key;
  if (style == PathStyle::Posix) {
    key.assign(path);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
  }
  // Tested before the shorter prefix, which it contains; otherwise "UNC\" would stay in the key as
  // if it were a folder.
  if (path.starts_with("\\\\?\\UNC\\")) {
    key = "\\\\";
    path.remove_prefix(8);
  } else if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
  }
  key.reserve(key.size() + path.size());
  for (char c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    key += c;
  }
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  return key;
}

bool paths_equal(std::string_view a, std::string_view b, PathStyle style) {
  const ParsedPath pa = parse(a, style);
  const ParsedPath pb = parse(b, style);
  // Equal part counts also keep the index below valid for both lists.
  if (!same_prefix(pa, pb) || pa.parts.size() != pb.parts.size()) return false;
  for (std::size_t i = 0; i < pa.parts.size(); ++i)
    if (!same_part(pa.parts[i], pb.parts[i])) return false;
  return true;
}

// Whole parts are compared, so "/ab" does not start with "/a". An empty POSIX base has no parts
// and matches every POSIX path.
bool path_starts_with(std::string_view path, std::string_view base, PathStyle style) {
  const ParsedPath pp = parse(path, style);
  const ParsedPath pb = parse(base, style);
  if (!same_prefix(pp, pb) || pb.parts.size() > pp.parts.size()) return false;
  for (std::size_t i = 0; i < pb.parts.size(); ++i)
    if (!same_part(pp.parts[i], pb.parts[i])) return false;
  return true;
}

// The POSIX path "/a" gives "00:0:031:a": prefix kind 0, two empty texts, root kind 0, then kind 3
// with "1:a".
std::string path_equality_key(std::string_view path, PathStyle style) {
  const ParsedPath p = parse(path, style);
  // Each text goes in with its length, so no byte a name may hold (NUL
  // included) can make two different part lists spell one key.
  std::string key;
  const auto add_text = [&key](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  key += static_cast<char>('0' + static_cast<int>(p.prefix));
  add_text(p.first);
  add_text(p.second);
  for (const auto& part : p.parts) {
    key += static_cast<char>('0' + static_cast<int>(part.kind));
    if (part.kind != PartKind::Root) add_text(part.text);
  }
  return key;
}

bool path_is_absolute(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  const ParsedPath p = parse_windows(path);
  switch (p.prefix) {
    // Covers "\a" too: it has a root but names no drive.
    case PrefixKind::None: return false;
    case PrefixKind::Disk:
    // "C:a" depends on the drive's current folder, so a drive letter alone is not enough.
    case PrefixKind::VerbatimDisk: return !p.parts.empty() && p.parts[0].kind == PartKind::Root;
    default: return true;
  }
}

bool path_has_parent_part(std::string_view path, PathStyle style) {
  const ParsedPath p = parse(path, style);
  for (const auto& part : p.parts)
    if (part.text == "..") return true;  // a verbatim ".." name is refused as well
  return false;
}

// Comparing by parts differs from comparing bytes: "/a/b" comes before "/a-b" because "a" is a
// leading run of "a-b", although "-" is a smaller byte than "/".
std::strong_ordering compare_paths_by_components(std::string_view a, std::string_view b, PathStyle style) {
  const ParsedPath pa = parse(a, style);
  const ParsedPath pb = parse(b, style);
  if (auto c = pa.prefix <=> pb.prefix; c != 0) return c;
  if (auto c = pa.first <=> pb.first; c != 0) return c;
  if (auto c = pa.second <=> pb.second; c != 0) return c;
  const std::size_t n = std::min(pa.parts.size(), pb.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Part& x = pa.parts[i];
    const Part& y = pb.parts[i];
    if (auto c = x.kind <=> y.kind; c != 0) return c;
    if (x.kind == PartKind::Root) continue;
    if (auto c = x.text.compare(y.text); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return pa.parts.size() <=> pb.parts.size();
}

std::optional<std::size_t> path_is_within_roots(std::span<const std::string> roots, std::string_view path,
                                                PathStyle style) {
  const std::string key = path_compare_key(path, style);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::string root_key = path_compare_key(roots[i], style);
    bool governs = key == root_key;
    // A bare text prefix is not enough: root "/data" governs "/data/x" but not "/database". A root
    // key that ends in a separator, such as "/", needs no further one. The empty check comes first
    // because back() needs a character.
    if (!governs && !root_key.empty() && key.size() > root_key.size() && key.starts_with(root_key))
      governs = is_separator(root_key.back(), style) || is_separator(key[root_key.size()], style);
    if (!governs) continue;
    if (!best || roots[i].size() >= roots[*best].size()) best = i;
  }
  return best;
}

std::string display_path_string(std::string_view path_text) {
  // Conversion comes first, so the prefix tests and cuts work on the text that will be shown.
  std::string text = base::utf8_lossy(path_text);
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

// The result is a view into the caller's text.
std::optional<std::string_view> last_path_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    if (name != ".") return name;
    // Drops a final "." and tries again: "a/b/./" ends at "b", while "." alone leaves nothing and
    // gives none.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  return std::nullopt;
}

std::string display_path_string(const std::filesystem::path& path) { return display_path_string(std::string_view(path.native())); }

}  // namespace payload
