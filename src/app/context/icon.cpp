/*
 * Turns PNG bytes into RGBA pixels with libpng's simplified interface. Both default loaders end in
 * decode_png_icon, one with the embedded bytes, the other with a file read into memory first.
 * Errors travel as results up to loaded_or_warn, which logs them and gives an empty optional, so a
 * bad icon is not an error for the caller.
 */
#include "app/context/icon.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/log.h"

namespace app::context {
namespace {

constexpr std::size_t kMaxIconFileBytes = 16 * 1024 * 1024;
constexpr std::uint32_t kMaxIconSide = 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

base::Result<std::vector<unsigned char>> read_file(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) return base::fail("cannot open " + file.string() + ": " + base::last_os_error_text());
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  while (true) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Checked after each chunk, so the buffer passes the limit by at most one 64 KiB chunk.
    if (bytes.size() > kMaxIconFileBytes) return base::fail(file.string() + " is too large for an icon");
    // A short read means end of file or an error; ferror below tells them apart.
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return base::fail("cannot read " + file.string() + ": " + base::last_os_error_text());
  return bytes;
}

}  // namespace

base::Result<WindowIcon> decode_png_icon(std::span<const std::uint8_t> png, std::string_view source) {
  const std::string name(source);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    const std::string message = image.message;
    png_image_free(&image);
    return base::fail(name + ": " + message);
  }
  // Only the header has been read so far. Bounding the sides here caps the pixel buffer at 1024 *
  // 1024 * 4 bytes, 4 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
    png_image_free(&image);
    return base::fail(name + ": unsupported icon size");
  }
  // Must be set before PNG_IMAGE_SIZE, which depends on the format: a 2 by 2 icon needs 16 bytes
  // as RGBA.
  image.format = PNG_FORMAT_RGBA;
  WindowIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return base::fail(name + ": " + message);
  }
  return icon;
}

base::Result<WindowIcon> read_png_icon(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return base::fail(bytes.error());
  return decode_png_icon(*bytes, file.string());
}

namespace {

std::optional<WindowIcon> loaded_or_warn(base::Result<WindowIcon> icon) {
  if (!icon) {
    base::log::warn("app::context",
                    "failed to load the default window icon from the application icon resource: " + icon.error());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace

std::optional<WindowIcon> load_default_window_icon() {
  return loaded_or_warn(decode_png_icon(embedded_icon_png(), "the icon resource"));
}

std::optional<WindowIcon> load_default_window_icon(const std::filesystem::path& file) {
  return loaded_or_warn(read_png_icon(file));
}

}  // namespace app::context
