#pragma once
// The scope of the asset protocol: which local files a page may load by path.
#include <filesystem>
#include <span>
#include <string>

namespace app::context {

// Whether `requested` lies inside the scope. Patterns may start with "$DATA"
// (the roaming application-data folder given) and end with "/**" (anything
// below that folder, at any depth, but not the folder itself); a pattern
// without "/**" admits exactly that path. Both sides are canonicalised
// (symlinks resolved, "." and ".." removed) before whole path components are
// compared, so a link or ".." leading out of the folder is refused.
bool asset_scope_allows(std::span<const std::string> patterns, const std::filesystem::path& data_dir,
                        const std::filesystem::path& requested);

}  // namespace app::context
