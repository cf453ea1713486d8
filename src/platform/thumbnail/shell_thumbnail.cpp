/*
 * Turns a file path into an RGBA thumbnail, first from the freedesktop cache and then, unless only
 * the cache is allowed, by rendering the image with gdk-pixbuf. The absolute path becomes a URI,
 * the URI's MD5 names the cache file, and the source's modification time decides whether that file
 * still counts. Cached and rendered pictures go through the same conversion, which refuses unusual
 * formats and sizes. The functions share no state; a separate helper converts premultiplied BGRA
 * buffers in place.
 */
#include "platform/thumbnail/shell_thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "os/env.h"

namespace platform {
namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct UnrefDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, UnrefDeleter>;

// Cache folders whose thumbnails stay within the accepted size, smallest first.
constexpr const char* kCacheFolders[] = {"normal", "large", "x-large"};

std::optional<ThumbnailImage> to_image(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width < 1 || height < 1 || width > static_cast<int>(kThumbnailMaxSide) ||
      height > static_cast<int>(kThumbnailMaxSide))
    return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // Ties the channel count to the alpha flag, so px[3] below is read only where a fourth byte
  // exists.
  if (channels != (alpha ? 4 : 3)) return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  ThumbnailImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = image.rgba.data();
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so a row starts at a multiple of the stride, not of width * channels: 5
    // RGB pixels take 15 bytes, but the stride may be 16.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      const guint8* px = row + x * channels;
      out[0] = px[0];
      out[1] = px[1];
      out[2] = px[2];
      out[3] = alpha ? px[3] : 255;
    }
  }
  return image;
}

// A cached thumbnail counts only while it records the file's URI (when it
// records one) and the file's current modification time.
bool cache_entry_is_current(GdkPixbuf* pixbuf, const std::string& uri, std::time_t mtime) {
  const char* recorded_mtime = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::MTime");
  if (!recorded_mtime) return false;
  char* end = nullptr;
  const long long value = std::strtoll(recorded_mtime, &end, 10);
  // The whole text must be a number: empty text leaves `end` at the start and "123.5" stops it at
  // the dot, and both make the entry stale.
  if (end == recorded_mtime || *end != '\0' || value != static_cast<long long>(mtime)) return false;
  const char* recorded_uri = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::URI");
  return !recorded_uri || uri == recorded_uri;
}

std::optional<ThumbnailImage> from_cache(const os::Env& env, const std::string& uri, std::time_t mtime) {
  const std::filesystem::path folder = thumbnail_cache_folder(env);
  const std::string name = thumbnail_cache_name(uri);
  for (const char* size : kCacheFolders) {
    const std::filesystem::path file = folder / size / name;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
    // The first regular file found settles the search: if the one in "normal" is stale or
    // unreadable, the larger folders are not tried.
    if (!pixbuf || !cache_entry_is_current(pixbuf.get(), uri, mtime)) return std::nullopt;
    return to_image(pixbuf.get());
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path thumbnail_cache_folder(const os::Env& env) {
  // An empty or relative value is passed over, and HOME decides instead.
  if (auto cache = env.variable("XDG_CACHE_HOME"); cache && cache->starts_with('/'))
    return std::filesystem::path(*cache) / "thumbnails";
  const auto home = env.variable("HOME");
  return std::filesystem::path(home ? *home : "/") / ".cache" / "thumbnails";
}

std::string thumbnail_uri(const std::filesystem::path& absolute_path) {
  // GLib returns null for a path it cannot convert, such as a relative one; that becomes an empty
  // string, which the loader takes as failure.
  std::unique_ptr<char, GFreeDeleter> uri(g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

std::string thumbnail_cache_name(const std::string& uri) {
  std::unique_ptr<char, GFreeDeleter> digest(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), uri.size()));
  return std::string(digest.get()) + ".png";
}

std::optional<ThumbnailImage> load_shell_thumbnail(const os::Env& env, const std::filesystem::path& path,
                                                   bool cache_only) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || absolute.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string uri = thumbnail_uri(absolute);
  if (uri.empty()) return std::nullopt;
  if (auto cached = from_cache(env, uri, st.st_mtim.tv_sec)) return cached;
  if (cache_only) return std::nullopt;
  // The picture is fitted into a 128 x 128 box with its proportions kept, so 4000 x 3000 becomes
  // 128 x 96.
  PixbufPtr rendered(gdk_pixbuf_new_from_file_at_scale(absolute.c_str(), kThumbnailRequestSize,
                                                       kThumbnailRequestSize, TRUE, nullptr));
  if (!rendered) return std::nullopt;
  // The call returns a reference of its own, even when nothing is turned, so reset() drops just
  // the earlier one. A quarter turn makes 128 x 96 into 96 x 128, which still fits the box.
  if (GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(rendered.get())) rendered.reset(oriented);
  return to_image(rendered.get());
}

void rgba_from_premultiplied_bgra(std::span<std::uint8_t> pixels) {
  bool any_alpha = false;
  // This scan must come before the conversion, which itself writes 255 into alpha bytes.
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 0) {
      any_alpha = true;
      break;
    }
  }
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    if (!any_alpha) {
      pixels[i + 3] = 255;
      continue;
    }
    const unsigned a = pixels[i + 3];
    // Skipping 0 avoids a division by zero; at 255 the colours already have their full value.
    if (a == 0 || a == 255) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      // With alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. A colour above its alpha would
      // pass 255, as 200 at alpha 100 gives 510, hence the cap.
      const unsigned v = pixels[i + k] * 255u / a;
      pixels[i + k] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
}

}  // namespace platform
