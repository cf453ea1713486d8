/*
 * Turns one file below a search root into encoded thumbnail bytes. Checks by name come first:
 * place, links, type, size and extension. The file is then opened once, and type, size and place
 * are asked again of the descriptor, because the name may point elsewhere by then. The extension
 * chooses between the image decoder, the SVG renderer and the shell's thumbnails, and each route
 * ends in encode_thumbnail. A file that merely has no preview gives an empty result, while
 * forbidden or unreadable paths give errors.
 */
#include "native_runtime/file_search/worker/extract_thumbnail.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "native_runtime/file_search/worker/thumbnail_image.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "image_codec/svg_render.h"
#include "os/fd.h"
#include "os/env.h"
#include "platform/thumbnail/shell_thumbnail.h"

namespace native_runtime::file_search {

namespace {

using Thumbnail = std::optional<std::vector<std::uint8_t>>;

// Caps only the memory reserved up front; the buffer of a larger file grows as its bytes arrive.
constexpr std::size_t kFirstReadBytes = 1048576;

// The two shell kinds differ on a cache miss: ShellThenExtraction has a thumbnail made from the
// open file, ShellCacheOnly gives up.
enum class PreviewSource : std::uint8_t { Decoded, Svg, ShellThenExtraction, ShellCacheOnly };

struct PreviewKind {
  std::string_view extension;
  PreviewSource source;
};

// Extensions stand in lower case without the dot, as preview_extension returns them. The array
// size must equal the number of rows: a spare row would have an empty extension and the source
// Decoded, and so match files without an extension.
constexpr std::array<PreviewKind, 16> kPreviewKinds{{
    {"png", PreviewSource::Decoded},
    {"jpg", PreviewSource::Decoded},
    {"jpeg", PreviewSource::Decoded},
    {"jfif", PreviewSource::Decoded},
    {"gif", PreviewSource::Decoded},
    {"bmp", PreviewSource::Decoded},
    {"tif", PreviewSource::Decoded},
    {"tiff", PreviewSource::Decoded},
    {"webp", PreviewSource::Decoded},
    {"svg", PreviewSource::Svg},
    {"heic", PreviewSource::ShellThenExtraction},
    {"heif", PreviewSource::ShellThenExtraction},
    {"avif", PreviewSource::ShellThenExtraction},
    {"ico", PreviewSource::ShellThenExtraction},
    {"psd", PreviewSource::ShellThenExtraction},
    {"ai", PreviewSource::ShellCacheOnly},
}};

// The text after the last dot of the file name, ASCII lower-cased; empty when
// there is none or it is not UTF-8.
std::string preview_extension(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the name.
  // "a.tar.PNG" yields "png", as does ".png", while "photo." yields an empty text.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  if (!base::is_valid_utf8(extension)) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::optional<PreviewSource> preview_source(std::string_view extension) {
  const auto kind = std::find_if(kPreviewKinds.begin(), kPreviewKinds.end(),
                                 [&](const PreviewKind& k) { return k.extension == extension; });
  if (kind == kPreviewKinds.end()) return std::nullopt;
  return kind->source;
}

enum class Ancestry : std::uint8_t { Plain, Link, Unavailable };

// The path and every folder above it up to "/", each by its own entry: a
// link anywhere on the way disqualifies the file.
Ancestry check_ancestry(std::string path) {
  // For "/a/b.png" this looks at "/a/b.png", "/a" and "/". The path must be absolute, which the
  // caller has checked: without a slash the shortening below would not work.
  while (true) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Ancestry::Unavailable;
    if (S_ISLNK(info.st_mode)) return Ancestry::Link;
    if (path == "/") return Ancestry::Plain;
    const auto slash = path.rfind('/');
    // Keeps the "/" when the slash is the first character; cutting to length 0 would leave an
    // empty path and never reach the root test.
    path.resize(slash == 0 ? 1 : slash);
  }
}

// Empty files count as unusable too. The size is known to be positive before the cast to unsigned,
// and a file of exactly the limit passes.
bool too_large_or_not_a_file(const struct stat& info) {
  return !S_ISREG(info.st_mode) || info.st_size <= 0 ||
         static_cast<std::uint64_t>(info.st_size) > kMaxThumbnailFileBytes;
}

// What the descriptor really names, after whatever happened to the path.
std::optional<std::string> final_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink cuts a long target short without an error. The extra byte makes such a cut visible,
  // as a length above PATH_MAX.
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) > PATH_MAX) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// At most one byte more than a preview may read, so that a file grown since
// its fstat is still caught.
base::Result<std::vector<std::uint8_t>> read_all(int fd, std::uint64_t size) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min<std::uint64_t>(size, kFirstReadBytes));
  std::array<std::uint8_t, 65536> chunk{};
  while (bytes.size() <= kMaxThumbnailFileBytes) {
    // After exactly 67108864 bytes one more is still asked for. If it arrives, the size exceeds
    // the limit, the loop ends and the caller drops the file.
    const std::size_t want = std::min<std::size_t>(chunk.size(), kMaxThumbnailFileBytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, chunk.data(), want);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return base::fail("file-search:unavailable");
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

image_codec::DecodedImage from_shell(platform::ThumbnailImage shell) {
  image_codec::DecodedImage image;
  image.width = shell.width;
  image.height = shell.height;
  image.color_type = image_codec::ColorType::Rgba;
  image.depth = 8;
  image.pixels = std::move(shell.rgba);
  return image;
}

// The cache is keyed by the file's name; an extraction reads the file that was
// opened and checked, through its descriptor, whatever the name names now.
base::Result<Thumbnail> from_shell_thumbnail(const os::Env& env, std::string_view path, int fd,
                                             PreviewSource source) {
  auto shell = platform::load_shell_thumbnail(env, std::string(path), true);
  if (!shell && source == PreviewSource::ShellThenExtraction) {
    shell = platform::load_shell_thumbnail(env, "/proc/self/fd/" + std::to_string(fd), false);
  }
  // No thumbnail from the shell is an ordinary empty result, not an error.
  if (!shell) return Thumbnail{};
  return encode_thumbnail(from_shell(std::move(*shell)));
}

}  // namespace

base::Result<Thumbnail> extract_thumbnail(os::Env& env, std::string_view path, std::string_view root,
                                          const ThumbnailOptions& options) {
  if (!path.starts_with('/') || !root.starts_with('/') || !path_lies_below(path, root)) {
    return base::fail("file-search:forbidden");
  }
  switch (check_ancestry(std::string(path))) {
    case Ancestry::Unavailable: return base::fail("file-search:unavailable");
    case Ancestry::Link: return Thumbnail{};
    case Ancestry::Plain: break;
  }
  // check_ancestry reports only whether links were met, so type and size need a look of their own.
  struct stat entry {};
  if (::lstat(std::string(path).c_str(), &entry) != 0) return base::fail("file-search:unavailable");
  if (S_ISLNK(entry.st_mode) || too_large_or_not_a_file(entry)) return Thumbnail{};
  // Decided before the open, so a file of a kind without a preview is never opened.
  const auto source = preview_source(preview_extension(path));
  if (!source) return Thumbnail{};

  if (options.before_open) options.before_open();
  // The checks above and this open are separate calls: the open itself
  // refuses a link anywhere in the path, and the descriptor is what counts.
  open_how how{};
  // O_NONBLOCK keeps the open from waiting for a writer if the name has become a FIFO; the fstat
  // below then turns it away.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS;
  // A link met here makes the open fail and ends as "file-search:unavailable", unlike one found by
  // check_ancestry, which gives an empty result. A kernel without openat2 ends the same way.
  const os::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, std::string(path).c_str(), &how, sizeof how)));
  if (!fd) return base::fail("file-search:unavailable");
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return base::fail("file-search:unavailable");
  if (too_large_or_not_a_file(opened)) return Thumbnail{};
  const auto canonical_root = canonical_path(root);
  if (!canonical_root) return base::fail("file-search:unavailable");
  const auto opened_path = final_path(fd.get());
  if (!opened_path) return base::fail("file-search:unavailable");
  // Compares the place of the opened file itself, so one moved out of the root after the open is
  // refused as well.
  if (!path_lies_below(*opened_path, *canonical_root)) return base::fail("file-search:forbidden");

  if (*source == PreviewSource::ShellThenExtraction || *source == PreviewSource::ShellCacheOnly) {
    return from_shell_thumbnail(env, path, fd.get(), *source);
  }
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  // SVG has a tighter limit than the other kinds, applied to the size from fstat before anything
  // is read.
  if (*source == PreviewSource::Svg && size > kMaxSvgThumbnailBytes) return Thumbnail{};
  auto bytes = read_all(fd.get(), size);
  if (!bytes) return base::fail(std::move(bytes.error()));
  if (bytes->size() > kMaxThumbnailFileBytes) return Thumbnail{};
  if (*source == PreviewSource::Svg) {
    auto picture = image_codec::render_svg_with_system_fonts(env, *bytes, env.variable("WINDIR"));
    if (!picture) return Thumbnail{};
    return encode_thumbnail(*picture);
  }
  auto image = decode_thumbnail_image(*bytes);
  if (!image) return Thumbnail{};
  // The file's bytes are no longer needed once decoded. clear() alone would keep the capacity, up
  // to 64 MiB or more, allocated during the encoding.
  bytes->clear();
  bytes->shrink_to_fit();
  return encode_thumbnail(*image);
}

}  // namespace native_runtime::file_search
