#pragma once
// What the large-file scan says of one file: its category by extension, a
// risk level with a short advice text in Chinese, and a hint of the folder
// it lies in that never shows the account name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::system::large_files {

inline constexpr std::uint64_t kDefaultThreshold = 52428800;  // 50 MiB
inline constexpr std::uint64_t kMinThresholdMb = 10;
inline constexpr std::uint64_t kMaxThresholdMb = 102400;
inline constexpr std::uint64_t kOneGiB = 1073741824;

inline constexpr std::string_view kChatAdvice = "聊天文件目录，默认不建议自动删除";
inline constexpr std::string_view kProjectAdvice = "疑似项目或源码目录，需要人工确认";
inline constexpr std::string_view kRecordingAdvice = "疑似录屏、导出或临时视频";
inline constexpr std::string_view kModelAdvice = "模型或开发资源通常可重新下载但体积大，删除前需要确认";
inline constexpr std::string_view kDownloadAdvice = "下载目录中的安装包或压缩包，通常适合清理";
inline constexpr std::string_view kLargeAdvice = "体积超过 1GB，建议优先人工确认用途";
inline constexpr std::string_view kDefaultAdvice = "大文件候选项，需要结合用途确认";

// No minimum: 50 MiB; otherwise the minimum clamped to 10..102400 MiB.
std::uint64_t size_threshold(std::optional<std::uint64_t> min_size_mb);
// ASCII lower case when exactly one of all, video, audio, images, models,
// archives, documents, installers; anything else (none included) "video".
std::string effective_mode(const std::optional<std::string>& mode);

// The text after the last dot, ASCII lower-cased; none without one or when
// it is not valid UTF-8.
std::optional<std::string> file_extension(std::string_view name);
// video, audio, images, documents, archives, installers or models; "other"
// for every other extension and for none.
std::string_view category_of(std::optional<std::string_view> extension);

struct Risk {
  std::string_view risk;
  std::string_view advice;
};
// The first rule that applies, on the path ASCII lower-cased with every "/"
// read as "\" (so the rules' "\projects\" and the like keep their meaning)
// and the name lower-cased.
Risk risk_of(std::string_view path, std::string_view name, std::string_view category, std::uint64_t size);

// The components of a relative path as text (invalid UTF-8 replaced), "."
// and ".." as themselves, a root as "\".
std::vector<std::string> collect_path_components(std::string_view relative);

// The folder of the file relative to the scan root: "selected folder" for the
// root itself; otherwise its components joined with "/", the one after a
// first "users" or "home" (ASCII case) written "[user]".
std::string folder_hint(std::string_view scan_root, std::string_view parent_folder);

}  // namespace native_runtime::system::large_files
