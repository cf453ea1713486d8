#pragma once
// The one clipboard writer of the program: a content goes on the CLIPBOARD
// in the targets other programs read (a text as UTF-8, a picture as PNG and
// as a 32-bit top-down BMP with alpha, a file list as URI lists and as path
// text), after the markers that tell clipboard histories, this program's own
// among them, what to do with it. The content is served by the long-lived
// "clipboard-owner" thread until another program takes the clipboard.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "clipboard_history/records.h"
#include "os/clipboard/owner.h"

namespace os {
class Env;
}
namespace image_codec {
struct DecodedImage;
}

namespace clipboard_history {

struct ClipboardWriteOptions {
  // Clipboard monitors and histories leave the content alone, no clipboard
  // manager keeps it after this program ends, and its bytes are zeroed once
  // another program takes the clipboard.
  bool exclude_from_history = false;
  // A file list goes as path text only, without checking that the files exist.
  bool paths_as_text = false;
  // Our own history does not record it again.
  bool mark_own = false;
};

// A PNG is decoded with at most this much memory for its bitmap form.
inline constexpr std::uint64_t kMaxWriteDecodeBytes = 0x2000'0000;
inline constexpr std::uint32_t kBitmapV5HeaderBytes = 124;

class ClipboardWriter {
 public:
  explicit ClipboardWriter(os::Env& env, os::clipboard::ClipboardOwnerOptions options = {})
      : env_(env), owner_(env, std::move(options)) {}

  os::Env& env() const { return env_; }
  os::clipboard::ClipboardOwner& owner() { return owner_; }

 private:
  os::Env& env_;
  os::clipboard::ClipboardOwner owner_;
};

// The targets of a content, markers first, all prepared before the clipboard
// is touched: "clipboard:too-large" (outside the limits),
// "clipboard:image-invalid" (a PNG that does not decode),
// "clipboard:files-missing" (a path that does not exist, unless paths_as_text).
base::Result<std::vector<os::clipboard::OfferedTarget>> prepare_clipboard_targets(os::Env& env, const Content& content,
                                                                                  const ClipboardWriteOptions& options);

// The BMP file of an 8-bit RGBA picture: the 14-byte file header, a 124-byte
// V5 header (BI_BITFIELDS, masks for BGRA, sRGB, height negative for rows
// top to bottom), then the pixels as blue, green, red, straight alpha.
std::vector<std::uint8_t> bitmap_v5_file(const image_codec::DecodedImage& rgba);

// Prepares the targets, then takes the clipboard with them; the errors of
// preparing, then "clipboard:listener-failed" (no connection for the owner)
// and "clipboard:busy". A failure before taking it leaves the clipboard as it
// was.
base::Status write_clipboard_content(ClipboardWriter& writer, const Content& content,
                                     const ClipboardWriteOptions& options);

}  // namespace clipboard_history
