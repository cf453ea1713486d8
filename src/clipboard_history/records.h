#pragma once
// What clipboard history keeps of one copied item: the item itself
// (`Content`), what lists show of it (`Summary`) and where one capture of it
// came from (`Provenance`), with the limits of a storable item.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace clipboard_history {

// A copied text; only a flag tells that the clipboard also offered HTML or RTF.
struct Text {
  std::string text;
  bool rich = false;
};

// A copied picture as a complete PNG file.
struct Image {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Copied files: absolute paths in clipboard order.
struct Files {
  std::vector<std::string> paths;
};

using Content = std::variant<Text, Image, Files>;

struct Summary {
  std::string preview;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::uint64_t count = 0;
  bool rich = false;
  std::optional<std::string> thumbnail;  // a "data:image/png;base64," URL

  bool operator==(const Summary&) const = default;
};

struct Provenance {
  // The file name of the executable that owned the clipboard; none when unknown.
  std::optional<std::string> source;

  bool operator==(const Provenance&) const = default;
};

inline constexpr std::size_t kMaxTextBytes = 0x200000;
inline constexpr std::size_t kMaxPngBytes = 0x1400000;
inline constexpr std::uint64_t kMaxImagePixels = 32'000'000;
inline constexpr std::size_t kMaxPaths = 1000;
inline constexpr std::size_t kMaxPathListBytes = 0x200000;
inline constexpr std::size_t kMaxPathBytes = 0x8000;

inline constexpr std::uint32_t kThumbnailWidth = 320;
inline constexpr std::uint32_t kThumbnailHeight = 200;
inline constexpr std::size_t kPreviewCharacters = 240;
inline constexpr std::size_t kPreviewPaths = 5;

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// "text", "image" or "files": the kind column and the JSON tag.
std::string_view content_kind(const Content& content);

// "clipboard:too-large" for any breach of the limits, an empty text, a NUL,
// text that is not UTF-8 and a relative path included.
base::Status validate_clipboard_content(const Content& content);

// The Summary of a content; for a picture the thumbnail is made here, and a
// PNG that does not decode or a thumbnail that does not encode is
// "clipboard:image-invalid".
base::Result<Summary> summarize_clipboard_content(const Content& content);

// What the history search matches: the text, nothing for a picture, the paths
// joined by line feeds.
std::string clipboard_content_search_text(const Content& content);

// The last name component of a path, trailing separators ignored; empty for
// the root.
std::string_view last_path_component(std::string_view path);

}  // namespace clipboard_history
