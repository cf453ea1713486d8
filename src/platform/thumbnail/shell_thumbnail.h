#pragma once
// A file's thumbnail as plain RGBA pixels. The cached thumbnail is the one
// other desktop programs left in the freedesktop thumbnail cache; without
// "cache only" an image file is rendered when no cached one fits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace os {
class Env;
}

namespace platform {

inline constexpr std::uint32_t kThumbnailRequestSize = 128;
inline constexpr std::uint32_t kThumbnailMaxSide = 512;

struct ThumbnailImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, not premultiplied
};

// Nothing on every failure: no cache entry, a stale or oversized one, a file
// that cannot be read or rendered.
std::optional<ThumbnailImage> load_shell_thumbnail(const os::Env& env, const std::filesystem::path& path,
                                                   bool cache_only);

// $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails (the Env's variables;
// "/" for a home when HOME is unset).
std::filesystem::path thumbnail_cache_folder(const os::Env& env);
// The file's URI and the cache file name (MD5 of the URI in hex, ".png").
std::string thumbnail_uri(const std::filesystem::path& absolute_path);
std::string thumbnail_cache_name(const std::string& uri);

// Blue-green-red-alpha with premultiplied colours to red-green-blue-alpha in
// place; when no pixel has alpha the image is made opaque.
void rgba_from_premultiplied_bgra(std::span<std::uint8_t> pixels);

}  // namespace platform
