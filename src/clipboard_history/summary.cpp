/*
 * Builds the short description of a clipboard content: a preview with counts for text and files, a
 * thumbnail for pictures. The variant's type picks the builder. Text and file summaries cannot
 * report an error, while the picture path decodes, shrinks and encodes again and can fail at
 * either end.
 */
#include <algorithm>

#include "base/utf8.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/records.h"
#include "image_codec/png.h"
#include "image_codec/resize.h"
#include "payload/base64.h"

namespace clipboard_history {
namespace {

// Enough for the largest picture a valid content may hold (32,000,000 pixels
// of 16-bit RGBA).
constexpr image_codec::DecodeLimits kThumbnailDecodeLimits{.max_bytes = 256'000'000};

Summary text_summary(const Text& text) {
  Summary summary;
  std::size_t index = 0;
  std::size_t characters = 0;
  while (index < text.text.size()) {
    base::next_code_point(text.text, index);
    ++characters;
    // `index` already stands behind the last counted character, so the cut falls between code
    // points. The loop runs on because `count` covers the whole text.
    if (characters == kPreviewCharacters) summary.preview = text.text.substr(0, index);
  }
  // Shorter texts never reach the cut above; one of exactly kPreviewCharacters does and is kept
  // whole there.
  if (characters < kPreviewCharacters) summary.preview = text.text;
  summary.bytes = text.text.size();
  summary.count = characters;
  summary.rich = text.rich;
  return summary;
}

Summary files_summary(const Files& files) {
  Summary summary;
  const std::size_t shown = std::min(files.paths.size(), kPreviewPaths);
  bool first = true;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string_view name = last_path_component(files.paths[i]);
    // A path without a last component still uses up one of the shown places, so the preview may
    // hold fewer names than kPreviewPaths.
    if (name.empty()) continue;
    if (!first) summary.preview += '\n';
    first = false;
    summary.preview += name;
  }
  // Adds up the lengths of all path strings, shown or not; the files themselves are not opened.
  for (const std::string& path : files.paths) summary.bytes += path.size();
  summary.count = files.paths.size();
  return summary;
}

base::Result<Summary> image_summary(const Image& image) {
  auto decoded = image_codec::decode_png(image.png, kThumbnailDecodeLimits);
  if (!decoded) return base::fail(std::string(kImageInvalid));
  const auto size = image_codec::fit_size(decoded->width, decoded->height, kThumbnailWidth, kThumbnailHeight);
  // Shrinking comes first, so the reduction to 8 bits only touches the thumbnail's pixels.
  auto thumbnail = image_codec::to_depth8(image_codec::reduce_thumbnail(*decoded, size.width, size.height));
  auto png = image_codec::encode_png(thumbnail, image_codec::PngCompression::Default);
  if (!png) return base::fail(std::string(kImageInvalid));
  Summary summary;
  summary.bytes = image.png.size();
  // Width and height come from the content's own fields, not from the decoded picture.
  summary.width = image.width;
  summary.height = image.height;
  summary.thumbnail = std::string(kPngDataUrlPrefix) + payload::encode_base64_standard(*png);
  return summary;
}

}  // namespace

base::Result<Summary> summarize_clipboard_content(const Content& content) {
  if (const auto* text = std::get_if<Text>(&content)) return text_summary(*text);
  if (const auto* files = std::get_if<Files>(&content)) return files_summary(*files);
  return image_summary(std::get<Image>(content));
}

}  // namespace clipboard_history
