/*
 * Turns one content into a complete list of clipboard targets in memory, then gives that list to
 * the clipboard owner. write_clipboard_content calls prepare_clipboard_targets, which validates
 * the content, puts the markers in front and lets one helper per kind of content append its forms.
 * The owner is reached only after preparing has succeeded, so an error on the way drops the
 * half-built list and nothing else.
 */
#include "clipboard_history/clipboard_writer.h"

#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/errors.h"
#include "image_codec/image.h"
#include "image_codec/png.h"
#include "os/env.h"

namespace clipboard_history {
namespace {

using os::clipboard::OfferedTarget;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Low byte first whatever the host's byte order, as BMP fields are stored: 32 goes out as the
// bytes 20 00 in hex.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void add_text(std::vector<OfferedTarget>& targets, std::string_view text) {
  targets.push_back({std::string(kTargetUtf8String), bytes_of(text)});
  targets.push_back({std::string(kTargetPlainUtf8), bytes_of(text)});
}

// Decoding both checks the PNG and yields the pixels for the bitmap. No target is appended until
// it has succeeded, and the PNG itself is offered byte for byte as it came.
base::Status add_image(std::vector<OfferedTarget>& targets, const Image& image) {
  auto decoded = image_codec::decode_png(image.png, image_codec::DecodeLimits{.max_bytes = kMaxWriteDecodeBytes});
  if (!decoded) return fail(kImageInvalid);
  targets.push_back({std::string(kTargetPng), image.png});
  targets.push_back({std::string(kTargetBmp), bitmap_v5_file(image_codec::to_rgba8(std::move(*decoded)))});
  return base::ok();
}

base::Status add_files(os::Env& env, std::vector<OfferedTarget>& targets, const Files& files, bool paths_as_text) {
  if (!paths_as_text) {
    // One missing path fails the whole list, before a target is added for the others.
    for (const auto& path : files.paths) {
      if (!env.file_info(path)) return fail(kFilesMissing);
    }
  }
  add_text(targets, path_list_text(files.paths));
  if (paths_as_text) return base::ok();
  targets.push_back({std::string(kTargetUriList), bytes_of(uri_list_text(files.paths))});
  // "copy" in it is the drop effect: the files are copied, not moved.
  targets.push_back({std::string(kTargetGnomeCopiedFiles), bytes_of(gnome_copied_files_text(files.paths))});
  return base::ok();
}

}  // namespace

std::vector<std::uint8_t> bitmap_v5_file(const image_codec::DecodedImage& rgba) {
  // Widened before multiplying, because 40,000 × 30,000 × 4 is 4.8 billion and would wrap in 32
  // bits.
  const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(rgba.width) * rgba.height * 4;
  // 14 + 124 = 138, so a 2 × 1 picture makes a file of 138 + 8 = 146 bytes. Rows need no padding,
  // as four bytes a pixel already end on a multiple of four.
  const std::uint32_t offset = 14 + kBitmapV5HeaderBytes;
  Bytes out;
  out.reserve(offset + pixel_bytes);
  out.push_back('B');
  out.push_back('M');
  put_u32(out, static_cast<std::uint32_t>(offset + pixel_bytes));
  put_u32(out, 0);
  put_u32(out, offset);
  put_u32(out, kBitmapV5HeaderBytes);
  put_u32(out, rgba.width);
  // A height of 2 is stored as FFFFFFFE, which lets the rows be copied in the order they have.
  put_u32(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(rgba.height)));
  put_u16(out, 1);   // planes
  put_u16(out, 32);  // bits per pixel
  put_u32(out, 3);   // BI_BITFIELDS
  for (int i = 0; i < 5; ++i) put_u32(out, 0);  // image size, resolution, colours
  // The masks apply to a pixel read as a little-endian 32-bit number, so red at 0x00FF0000 is the
  // third byte in the file.
  put_u32(out, 0x00FF0000);
  put_u32(out, 0x0000FF00);
  put_u32(out, 0x000000FF);
  put_u32(out, 0xFF000000);
  put_u32(out, 0x73524742);  // sRGB
  // The fields so far take 74 bytes; 64 zeros bring the size to 138, where the header says the
  // pixels start.
  out.resize(offset, 0);     // end points, gammas, intent, profile
  const std::uint8_t* p = rgba.pixels.data();
  for (std::uint64_t i = 0; i < pixel_bytes; i += 4) {
    // Red 10, green 20, blue 30, alpha FF is written as 30 20 10 FF.
    out.push_back(p[i + 2]);
    out.push_back(p[i + 1]);
    out.push_back(p[i]);
    out.push_back(p[i + 3]);
  }
  return out;
}

base::Result<std::vector<OfferedTarget>> prepare_clipboard_targets(os::Env& env, const Content& content,
                                                                  const ClipboardWriteOptions& options) {
  if (auto valid = validate_clipboard_content(content); !valid) return std::unexpected(valid.error());
  std::vector<OfferedTarget> targets;
  if (options.mark_own) targets.push_back({std::string(kMarkerOwnWrite), {0x01}});
  if (options.exclude_from_history) {
    targets.push_back({std::string(kMarkerExclude), {0x01}});
    targets.push_back({std::string(kMarkerCanIncludeInHistory), {0, 0, 0, 0}});
    targets.push_back({std::string(kMarkerCanUploadToCloud), {0, 0, 0, 0}});
    targets.push_back({std::string(kMarkerPasswordHint), bytes_of(kPasswordHintSecret)});
  }
  base::Status added = base::ok();
  if (const auto* text = std::get_if<Text>(&content)) {
    add_text(targets, text->text);
  } else if (const auto* image = std::get_if<Image>(&content)) {
    added = add_image(targets, *image);
  } else {
    // Reached for whatever is neither Text nor Image; std::get throws if that is not a Files.
    added = add_files(env, targets, std::get<Files>(content), options.paths_as_text);
  }
  if (!added) return std::unexpected(added.error());
  return targets;
}

base::Status write_clipboard_content(ClipboardWriter& writer, const Content& content,
                                     const ClipboardWriteOptions& options) {
  auto targets = prepare_clipboard_targets(writer.env(), content, options);
  if (!targets) return std::unexpected(targets.error());
  // What histories must not keep is not kept in memory either, once another
  // program has the clipboard.
  return writer.owner().own(std::move(*targets), !options.exclude_from_history, options.exclude_from_history);
}

}  // namespace clipboard_history
