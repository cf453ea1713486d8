#pragma once
// What recording copied off the clipboard (`ClipboardSnapshot`), and its
// conversion into a storable `Content`, decoding bitmaps and PNG pictures
// into a normalised PNG. The conversion runs on the storage thread, outside
// every lock.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.h"
#include "clipboard_history/records.h"

namespace clipboard_history {

// A bitmap block: the information header, optional masks, a colour table
// and the pixels (a BMP file without its 14-byte file header).
struct Dib {
  std::vector<std::uint8_t> bytes;
};

// A PNG file as the clipboard offered it.
struct Png {
  std::vector<std::uint8_t> bytes;
};

using ClipboardSnapshot = std::variant<Text, Image, Files, Dib, Png>;

// The decoded picture may take at most this much memory.
inline constexpr std::uint64_t kMaxDecodedClipboardBytes = 256'000'000;

// Text, Image and Files as they are when they are within the limits;
// bitmaps and PNG decoded and encoded again as PNG in their own channel
// layout. "clipboard:image-invalid" for a header outside the checks or a
// picture the decoders refuse, "clipboard:too-large" for 0 or more than
// 32,000,000 pixels and any content outside the limits.
base::Result<Content> decode_clipboard_dib(ClipboardSnapshot snapshot);

// The BMP file of a bitmap block: "BM", the file size, the pixel offset
// (header, masks and colour table after the 14 bytes), then the block.
// "clipboard:image-invalid" when the block fails the header checks or its
// pixels would start beyond its end.
base::Result<std::vector<std::uint8_t>> bmp_file_of_dib(std::span<const std::uint8_t> block);

// The bitmap block of a BMP file ("image/bmp"): everything after its file
// header; empty for bytes that are not a BMP file.
std::vector<std::uint8_t> dib_of_bmp_file(std::span<const std::uint8_t> file);

}  // namespace clipboard_history
