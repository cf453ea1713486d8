/*
 * Decides whether a file can be used as an input picture, and opens it or encodes it again as
 * JPEG. inspect_named() holds the checks behind both inspect_input_image(), which keeps no bytes,
 * and read_input_image(), which also returns the file's content for later decoding. The checks
 * read the header with the format the extension names, while the opening functions pass the
 * extension on as a hint. The decode functions don't repeat the checks on file size, pixel count
 * or animation, so callers that need those inspect first.
 */
#include "native_runtime/image/image_input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <span>

#include "image_codec/decode.h"
#include "image_codec/format.h"
#include "image_codec/gif.h"
#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "image_codec/webp.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/path_names.h"
#include "os/env.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;

// In lower case and without the dot. inspect_named() dereferences the format looked up for an
// accepted extension, so an entry added here must also be known to image_format_from_extension().
constexpr std::array<std::string_view, 6> kAcceptedExtensions = {"png", "jpg", "jpeg", "webp", "bmp", "gif"};
// Headers lie in the first bytes; only a JPEG may hold more than this (large
// metadata segments) before its frame header, and is then read whole.
constexpr std::size_t kHeaderProbeBytes = 1 << 20;

// Only a view: the string must outlive the span and stay unchanged while it is in use.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

codec::DecodeLimits decode_limits() { return codec::DecodeLimits{kInputDecodeBytes, 0, 0}; }

// The header is read without decoding, so no allocation limit applies to it.
codec::DecodeLimits header_limits() {
  return codec::DecodeLimits{std::numeric_limits<std::uint64_t>::max(), 0, 0};
}

// None for a path without an extension or with one that names no known format, which leaves the
// codec without a hint.
std::optional<codec::ImageFormat> hint_of(const fs::path& path) {
  const auto extension = lower_case_extension(path.native());
  return extension ? codec::image_format_from_extension(*extension) : std::nullopt;
}

base::Result<std::string> read_whole(os::Env& env, const fs::path& path) {
  auto bytes = env.read_file(path, os::Env::kUnlimited, os::Follow::Yes);
  if (!bytes) return base::fail(bytes.error().text());
  return std::move(*bytes);
}

base::Result<std::string> read_head(os::Env& env, const fs::path& path) {
  // The buffer is cut to the count actually read. A result shorter than kHeaderProbeBytes
  // therefore means the file held no more.
  std::string head(kHeaderProbeBytes, '\0');
  auto count = env.read_file_into(path, head);
  if (!count) return base::fail(count.error().text());
  head.resize(*count);
  return head;
}

base::Result<codec::ImageHeader> read_stored_size(os::Env& env, const fs::path& path, codec::ImageFormat format) {
  auto read = read_head(env, path);
  if (!read) return base::fail(read.error());
  const std::string& head = *read;
  const std::size_t count = head.size();
  auto header = codec::read_image_header(bytes_of(head), format, header_limits());
  // Reading more can help only a JPEG that filled the whole probe. A 300 KB JPEG with a bad header
  // returns its error here, while a 5 MB one that fails on the first 1,048,576 bytes is read in
  // full and tried again.
  if (header || count < kHeaderProbeBytes || format != codec::ImageFormat::Jpeg) return header;
  auto whole = env.read_file(path, os::Env::kUnlimited, os::Follow::No);
  if (!whole) return base::fail(whole.error().text());
  return codec::read_image_header(bytes_of(*whole), format, header_limits());
}

}  // namespace

// The comparison is exact, so "PNG" is not accepted.
bool is_accepted_input_extension(std::string_view extension) {
  for (auto accepted : kAcceptedExtensions)
    if (extension == accepted) return true;
  return false;
}

// Applies the decoder's limits but none of the checks of inspect_named(). crop_image_file() runs
// inspect_input_image() first and opens the path it returns.
base::Result<codec::DecodedImage> open_image_file(os::Env& env, const fs::path& path) {
  auto bytes = read_whole(env, path);
  if (!bytes) return base::fail(bytes.error());
  return codec::open_image(bytes_of(*bytes), hint_of(path), decode_limits());
}

// Replaces whatever reason the read or the decoder gave with one fixed text.
base::Result<codec::DecodedImage> open_stitch_image(os::Env& env, const fs::path& path) {
  auto image = open_image_file(env, path);
  if (!image) return base::fail(std::string(kStitchInvalidInput));
  return image;
}

// Reads the whole file and asks for its size with the orientation taken into account, under the
// decode limits and not the header ones. A failure to read and a failure to parse give the same
// text.
base::Result<codec::ImageHeader> read_oriented_image_size(os::Env& env, const fs::path& path) {
  auto bytes = read_whole(env, path);
  if (!bytes) return base::fail(std::string(kStitchInvalidInput));
  auto size = codec::read_oriented_image_size(bytes_of(*bytes), hint_of(path), decode_limits());
  if (!size) return base::fail(std::string(kStitchInvalidInput));
  return size;
}

namespace {

// The checks of inspect_input_image. With `whole` the file is read once, in
// full, and kept there for decoding; without it only its head is read.
base::Result<InputImage> inspect_named(os::Env& env, std::string_view path, const InputNames& names,
                                       std::string* whole) {
  // System calls end a path at the first null byte, so the file that was checked would not be the
  // one named. The message leaves the name out.
  if (path.find('\0') != std::string_view::npos) return base::fail("An image input path is invalid");
  const std::string& name = names.display_name;
  const auto& extension = names.extension;
  if (!extension || !is_accepted_input_extension(*extension)) {
    return base::fail(name + " has an unsupported image format");
  }
  auto info = env.file_info(fs::path(path));
  if (!info) return base::fail("Cannot read " + name + ": " + info.error().text());
  if (info->kind != os::FileKind::Regular) return base::fail(name + " is not a regular file");
  // Judged from the file's metadata, so a file that is too large is refused before its content is
  // read.
  if (info->size > kMaxInputFileBytes) return base::fail(name + " exceeds the 100 MB file limit");
  // The canonical path is used for the reads below and returned to the caller, where the batches
  // and validate_input_images() use it to find duplicates.
  auto canonical = core::data_folder::canonicalize(fs::path(path));
  if (!canonical) return base::fail("Cannot resolve " + name + ": " + canonical.error());

  // The decoder the extension names, so content that does not match its name fails here.
  const codec::ImageFormat format = *codec::image_format_from_extension(*extension);
  base::Result<codec::ImageHeader> size;
  if (whole) {
    // One read serves both the checks and the later decoding, so both see the same content even if
    // the file changes on disk meanwhile.
    auto bytes = read_whole(env, *canonical);
    if (bytes) {
      *whole = std::move(*bytes);
      size = codec::read_image_header(bytes_of(*whole), format, header_limits());
    } else {
      size = base::fail(bytes.error());
    }
  } else {
    size = read_stored_size(env, *canonical, format);
  }
  const auto too_large = [&name] { return base::fail(name + " exceeds the 160 megapixel limit"); };
  // A header that declares a zero side is refused as out of bounds, not as unreadable.
  if (!size && size.error() == codec::kNoPixels) return too_large();
  if (!size) return base::fail("Cannot read dimensions for " + name + ": " + size.error());
  // Multiplied in 64 bits, since 65536 by 65536 would be 0 in 32 bits and pass. In 64 bits it is
  // 4294967296 and is refused.
  if (size->width == 0 || size->height == 0 ||
      std::uint64_t(size->width) * std::uint64_t(size->height) > kMaxInputPixels) {
    return too_large();
  }
  // Every tool writes one picture: the frames after the first would be lost.
  if (*extension == "gif" || *extension == "webp") {
    base::Result<bool> animated;
    if (whole) {
      const auto all = bytes_of(*whole);
      // A GIF needs all its bytes, as the second frame may start anywhere. For WebP only the first
      // 1 MiB is passed, as much as webp_is_animated() reads, so both routes judge by the same
      // bytes.
      animated = *extension == "gif" ? gif_bytes_animated(all)
                                     : webp_bytes_animated(all.first(std::min(all.size(), kHeaderProbeBytes)));
    } else {
      animated = *extension == "gif" ? gif_is_animated(env, *canonical) : webp_is_animated(env, *canonical);
    }
    // Not being able to tell is a failure too, so a file gets past this point only when it is
    // known to hold a single picture.
    if (!animated) return base::fail("Cannot inspect " + name + ": " + animated.error());
    if (*animated) return base::fail(name + " is animated and cannot be converted without losing frames");
  }
  // The pixel count lies between 1 and kMaxInputPixels here, and the batches use it as the amount
  // to ask of their pixel budget.
  return InputImage{std::move(*canonical), *extension, std::uint64_t(size->width) * size->height};
}

}  // namespace

base::Result<InputImage> inspect_input_image(os::Env& env, std::string_view path) {
  return inspect_named(env, path, input_names(path), nullptr);
}

// The caller passes names it worked out beforehand. When a check fails, the bytes already read are
// dropped with the local result and only the error is returned.
base::Result<ReadInputImage> read_input_image(os::Env& env, std::string_view path, const InputNames& names) {
  ReadInputImage read;
  auto input = inspect_named(env, path, names, &read.bytes);
  if (!input) return base::fail(input.error());
  read.input = std::move(*input);
  return read;
}

base::Result<codec::DecodedImage> open_image_bytes(std::span<const std::uint8_t> bytes, std::string_view extension) {
  return codec::open_image(bytes, codec::image_format_from_extension(extension), decode_limits());
}

// Takes one of three routes: JPEG is transcoded, an upright PNG is streamed where possible, and
// the rest is decoded in full. The format comes from the content with the extension as a hint, so
// the name alone doesn't fix the route.
base::Result<std::vector<std::uint8_t>> encode_input_as_jpeg(std::span<const std::uint8_t> bytes,
                                                             std::string_view extension, int quality) {
  auto format = codec::choose_image_format(bytes, codec::image_format_from_extension(extension));
  if (!format) return base::fail(format.error());
  if (*format == codec::ImageFormat::Jpeg) {
    // The orientation is read first and handed to the transcoder, since no decoded picture is made
    // here that could be turned.
    return codec::transcode_jpeg(bytes, codec::read_image_orientation(bytes, *format), decode_limits(), quality);
  }
  // The streaming encoder is given no orientation, so a PNG that needs turning takes the full
  // decode below.
  if (*format == codec::ImageFormat::Png && codec::read_image_orientation(bytes, *format) == codec::Orientation::Normal) {
    auto streamed = codec::encode_png_on_white_as_jpeg(bytes, decode_limits(), quality);
    if (!streamed) return base::fail(streamed.error());
    // Two layers are unwrapped: the outer one is an error, and the inner one is empty when this
    // PNG can't be streamed. That isn't a failure, and the full decode takes over.
    if (*streamed) return std::move(**streamed);
  }
  // Uses the format already chosen above, so the extension has no further say.
  auto image = codec::open_image(bytes, *format, decode_limits());
  if (!image) return base::fail(image.error());
  return encode_jpeg_on_white(*image, quality);
}

// Ends at the first bad file and returns its error, unlike the batch loops, which report a bad
// file and go on. Duplicates are found by canonical path, but the message shows the name as given.
base::Status validate_input_images(os::Env& env, const std::vector<std::string>& paths) {
  if (paths.empty()) return base::fail(std::string(kSelectAtLeastOne));
  if (paths.size() > kMaxBatchFiles) return base::fail(std::string(kTooManyFiles));
  std::set<std::string> seen;
  for (const auto& path : paths) {
    auto input = inspect_input_image(env, path);
    if (!input) return base::fail(input.error());
    if (!seen.insert(input->path.native()).second) {
      return base::fail("Duplicate image file: " + input_display_name(path));
    }
  }
  return base::ok();
}

// Judges by the first 1 MiB of the file at most.
base::Result<bool> webp_is_animated(os::Env& env, const fs::path& path) {
  auto head = read_head(env, path);
  if (!head) return base::fail("Cannot read WebP: " + head.error());
  return webp_bytes_animated(bytes_of(*head));
}

// Reads the whole file, because the search for a second frame may have to go through all of it.
base::Result<bool> gif_is_animated(os::Env& env, const fs::path& path) {
  auto bytes = read_whole(env, path);
  if (!bytes) return base::fail("Cannot read GIF: " + bytes.error());
  return gif_bytes_animated(bytes_of(*bytes));
}

base::Result<bool> webp_bytes_animated(std::span<const std::uint8_t> head) {
  auto animated = codec::webp_is_animated(head);
  if (!animated) return base::fail("Cannot decode WebP: " + animated.error());
  return *animated;
}

// Reads two frames at most, since the second already settles the answer. One frame gives false and
// two or more give true, while a GIF without frames, or with damage met while looking for the
// second, is an error.
base::Result<bool> gif_bytes_animated(std::span<const std::uint8_t> bytes) {
  auto reader = codec::GifFrameReader::open(bytes, decode_limits());
  if (!reader) return base::fail("Cannot decode GIF: " + reader.error());
  auto first = reader->next_frame();
  if (!first) return base::fail("Cannot decode GIF: " + first.error());
  if (!*first) return base::fail("GIF has no image frames");
  auto second = reader->next_frame();
  if (!second) return base::fail("Cannot decode GIF: " + second.error());
  return *second;
}

}  // namespace native_runtime::image
