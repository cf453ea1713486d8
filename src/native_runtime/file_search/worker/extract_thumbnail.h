#pragma once
// The thumbnail of a found file, made inside the file-system worker child.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

inline constexpr std::uint64_t kMaxThumbnailFileBytes = 67108864;
inline constexpr std::uint64_t kMaxSvgThumbnailBytes = 2097152;

struct ThumbnailOptions {
  // Runs between the path checks and the open (tests swap the file here).
  std::function<void()> before_open;
};

// The encoded thumbnail image, or none when the file gets no thumbnail: a
// link on the way, a kind without a preview, too large, undecodable, or a PNG
// above what an answer carries. Errors: "file-search:forbidden" (the path is
// the root, lies outside it, or the opened file does), "file-search:unavailable"
// (metadata, open, canonical root, final path or read failed),
// "file-search:thumbnail" (the PNG encoder failed).
// Shell thumbnails are looked up in the caches that `env` names.
base::Result<std::optional<std::vector<std::uint8_t>>> extract_thumbnail(os::Env& env, std::string_view path,
                                                                         std::string_view root,
                                                                         const ThumbnailOptions& options = {});

}  // namespace native_runtime::file_search
