// What other programs offer on the clipboard, as recording reads it: the
// first byte picks the reader (bitmap block, URI list, GNOME file list,
// text target), the rest is the target's bytes. Accepted file lists hold
// 1..1000 absolute paths within the limits; texts come out as UTF-8; an
// accepted bitmap becomes a PNG within the pixel bound.
#include <cstdint>
#include <span>
#include <variant>

#include "base/utf8.h"
#include "clipboard_history/clipboard_snapshot.h"
#include "clipboard_history/clipboard_targets.h"
#include "fuzz_check.h"

namespace {

using namespace clipboard_history;

void check_paths(const base::Result<std::vector<std::string>>& paths) {
  if (!paths) return;
  FUZZ_CHECK(!paths->empty() && paths->size() <= kMaxPaths);
  std::size_t total = 0;
  for (const auto& path : *paths) {
    FUZZ_CHECK(!path.empty() && path.size() <= kMaxPathBytes && path.front() == '/');
    total += path.size();
  }
  FUZZ_CHECK(total <= kMaxPathListBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto file = bmp_file_of_dib(bytes);
      if (file) FUZZ_CHECK(file->size() == bytes.size() + kBmpFileHeaderBytes);
      auto content = decode_clipboard_dib(Dib{{bytes.begin(), bytes.end()}});
      if (content) {
        const auto& image = std::get<Image>(*content);
        FUZZ_CHECK(image.width > 0 && image.height > 0);
        FUZZ_CHECK(static_cast<std::uint64_t>(image.width) * image.height <= kMaxImagePixels);
        FUZZ_CHECK(image.png.size() > 8 && image.png[1] == 'P');
      }
      break;
    }
    case 1:
      check_paths(read_uri_list(text));
      break;
    case 2:
      check_paths(read_gnome_copied_files(text));
      break;
    case 3:
      FUZZ_CHECK(base::is_valid_utf8(clipboard_text_of(kTargetUtf8String, bytes)));
      FUZZ_CHECK(base::is_valid_utf8(clipboard_text_of(kTargetLatin1String, bytes)));
      break;
    default:
      FUZZ_CHECK(dib_of_bmp_file(bytes).size() <= bytes.size());
      break;
  }
  return 0;
}
