/*
 * Checks a requested file against the scope patterns by expanding each pattern, canonicalising it
 * like the request, and comparing the two paths. The first pattern that admits the file decides;
 * one that cannot be used is skipped.
 */
#include "app/context/asset_scope.h"

#include <optional>
#include <string_view>

namespace app::context {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_form(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet, so a missing file is still
  // judged by its location.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// Component-wise: "custom-fonts-old" is not inside "custom-fonts".
bool strictly_inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // trailing separator
    if (p == path.end() || *f != *p) return false;
  }
  // Something must remain after the folder's components, which is why the folder itself is
  // refused, with or without a trailing separator.
  for (; p != path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

}  // namespace

bool asset_scope_allows(std::span<const std::string> patterns, const fs::path& data_dir, const fs::path& requested) {
  const auto target = canonical_form(requested);
  if (!target) return false;
  for (const auto& pattern : patterns) {
    std::string_view text = pattern;
    fs::path expanded;
    if (text.starts_with("$DATA")) {
      // With an empty folder, "$DATA/x" would expand to "/x" at the root of the file system.
      if (data_dir.empty()) continue;
      text.remove_prefix(5);
      expanded = data_dir.string() + std::string(text);
    } else {
      expanded = std::string(text);
    }
    std::string expanded_text = expanded.string();
    const bool subtree = std::string_view(expanded_text).ends_with("/**");
    if (subtree) expanded_text.resize(expanded_text.size() - 3);
    if (expanded_text.find('*') != std::string::npos) continue;  // only trailing "/**" is understood
    const auto base = canonical_form(expanded_text);
    if (!base) continue;
    if (subtree ? strictly_inside(*base, *target) : *base == *target) return true;
  }
  return false;
}

}  // namespace app::context
