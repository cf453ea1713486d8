/*
 * Judges a file from its name, path and size alone, without touching the disk. The extension picks
 * a category, and the category together with path, name and size picks the risk and its advice.
 * The file's folder is turned separately into a hint relative to the scan root. Two more functions
 * bring the request's minimum size and mode into the range the scan works with.
 */
#include "native_runtime/system/large_files/classify.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::system::large_files {
namespace {

struct CategoryExtensions {
  std::string_view category;
  std::initializer_list<std::string_view> extensions;
};

// Extensions here must be lower case and without a dot, since category_of compares them exactly
// with the lower-cased text from file_extension.
const std::array<CategoryExtensions, 7>& category_table() {
  static const std::array<CategoryExtensions, 7> table = {{
      {"video", {"ts", "mp4", "mov", "mkv", "avi", "flv", "m4v", "wmv", "mpg", "webm", "mpeg"}},
      {"audio", {"wav", "mp3", "aac", "m4a", "ogg", "wma", "flac", "alac"}},
      {"images", {"ai", "psd", "fig", "raw", "arw", "cr2", "nef", "tif", "png", "jpg", "bmp", "tiff", "jpeg", "webp"}},
      {"documents", {"pdf", "ppt", "doc", "xls", "csv", "pptx", "docx", "xlsx"}},
      {"archives", {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "iso"}},
      {"installers", {"exe", "msi", "msix", "appx"}},
      {"models", {"pt", "pth", "bin", "gguf", "onnx", "ckpt", "model", "safetensors"}},
  }};
  return table;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [&](std::string_view piece) { return text.find(piece) != std::string_view::npos; });
}

}  // namespace

// Clamping before the multiplication keeps the product from overflowing: 5 becomes 10 and gives
// 10485760 bytes, and a huge value stops at 102400, or 107374182400 bytes.
std::uint64_t size_threshold(std::optional<std::uint64_t> min_size_mb) {
  if (!min_size_mb) return kDefaultThreshold;
  return std::clamp(*min_size_mb, kMinThresholdMb, kMaxThresholdMb) * 1048576u;
}

std::string effective_mode(const std::optional<std::string>& mode) {
  if (!mode) return "video";
  const std::string lowered = base::ascii_lower(*mode);
  for (std::string_view known : {"all", "video", "audio", "images", "models", "archives", "documents", "installers"})
    if (lowered == known) return lowered;
  return "video";
}

// "a.tar.gz" gives "gz" and ".profile" gives "profile". A name ending in a dot gives an empty
// extension, not none; category_of answers "other" for both.
std::optional<std::string> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return std::nullopt;
  return base::ascii_lower(extension);
}

std::string_view category_of(std::optional<std::string_view> extension) {
  if (!extension) return "other";
  for (const auto& row : category_table()) {
    if (std::find(row.extensions.begin(), row.extensions.end(), *extension) != row.extensions.end()) return row.category;
  }
  return "other";
}

// The order sets the priority: "/home/u/projects/demo/record.mp4" is "high" by its folder before
// the recording rule could call it "low". Pieces without a closing backslash match as prefixes, so
// "\wechat" also finds "\wechat files".
Risk risk_of(std::string_view path, std::string_view name, std::string_view category, std::uint64_t size) {
  std::string lowered = base::ascii_lower(path);
  std::replace(lowered.begin(), lowered.end(), '/', '\\');
  const std::string lowered_name = base::ascii_lower(name);
  if (contains_any(lowered, {"\\wechat", "\\xwechat", "\\wxid_"})) return {"high", kChatAdvice};
  if (contains_any(lowered, {"\\projects\\", "\\source\\", "\\repo", "\\src\\"})) return {"high", kProjectAdvice};
  if (category == "video" && contains_any(lowered_name, {"录屏", "record", "capture", "temp"})) {
    return {"low", kRecordingAdvice};
  }
  if (category == "models") return {"high", kModelAdvice};
  if ((category == "archives" || category == "installers") && contains_any(lowered, {"\\download", "\\downloads", "\\下载"})) {
    return {"low", kDownloadAdvice};
  }
  // Size changes only the advice here, since the level is "medium" either way.
  if (size >= kOneGiB) return {"medium", kLargeAdvice};
  return {"medium", kDefaultAdvice};
}

std::vector<std::string> collect_path_components(std::string_view relative) {
  std::vector<std::string> components;
  if (relative.starts_with('/')) components.emplace_back("\\");
  for (auto part : base::split_nonempty(relative, '/')) components.push_back(base::utf8_lossy(part));
  return components;
}

std::string folder_hint(std::string_view scan_root, std::string_view parent_folder) {
  std::string_view relative;
  if (parent_folder != scan_root) {
    // The prefix ends in a slash so that "/data2" is not taken to lie inside "/data". A folder
    // outside the root leaves `relative` empty and ends as "selected folder".
    std::string prefix(scan_root);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (parent_folder.starts_with(prefix)) relative = parent_folder.substr(prefix.size());
  }
  const std::string text = base::utf8_lossy(relative);
  const std::string_view trimmed = base::trim_unicode(text);
  if (trimmed.empty() || trimmed == ".") return "selected folder";
  auto components = collect_path_components(relative);
  // With the root "/", the folder "/home/u/Videos" becomes "home/[user]/Videos". A lone "home" has
  // no second component to replace.
  if (components.size() >= 2) {
    const std::string first = base::ascii_lower(components[0]);
    if (first == "users" || first == "home") components[1] = "[user]";
  }
  std::string hint;
  for (const auto& component : components) {
    if (!hint.empty()) hint += '/';
    hint += component;
  }
  return hint;
}

}  // namespace native_runtime::system::large_files
