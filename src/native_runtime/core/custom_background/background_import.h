#pragma once
// Importing a picture or a video as the window background: checks, a byte copy
// of an image or an H.264 conversion of a video into a ".part." file, then
// publication as "background-<ns>.<ext>" and removal of older backgrounds.
// Progress goes out as "custom-background-import-progress".
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "native_runtime/core/custom_background/background_folder.h"
#include "payload/record.h"

namespace os {
class Env;
class InputFile;
class StagedFile;
}  // namespace os
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::core::custom_background {

inline constexpr std::string_view kImportProgressEvent = "custom-background-import-progress";
inline constexpr std::uint64_t kMaxBackgroundImageBytes = 250ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxBackgroundVideoBytes = 500ull * 1024 * 1024;
inline constexpr std::size_t kCopyChunkBytes = 512 * 1024;
inline constexpr std::uint64_t kCopyProgressBytes = 1024 * 1024;
inline constexpr std::uint64_t kCopyProgressMillis = 100;
inline constexpr std::size_t kMaxJobIdCharacters = 128;
inline constexpr std::string_view kDefaultJobId = "desktop";
inline constexpr std::string_view kImportWorkerFailed = "Background import worker failed: ";
inline constexpr std::string_view kUnsupportedFormat = "Unsupported background format";

// The extensions (lower case) taken as a picture and as a video.
inline constexpr std::array<std::string_view, 6> kBackgroundImageExtensions = {"png", "jpg", "jpeg",
                                                                               "webp", "gif", "bmp"};
inline constexpr std::array<std::string_view, 5> kBackgroundVideoExtensions = {"mp4", "webm", "mov", "ogg", "ogv"};

enum class BackgroundMediaType { Image, Video };

enum class BackgroundImportPhase { Prepare, Copying, Probing, Converting, Verify, Complete, Error };

std::string_view media_type_name(BackgroundMediaType type);
std::string_view phase_name(BackgroundImportPhase phase);

// The payload of "custom-background-import-progress".
struct BackgroundImportProgress {
  std::string job_id;
  std::string phase;
  double percent = 0.0;
  std::string media_type;
  std::optional<std::uint64_t> bytes_copied;
  std::optional<std::uint64_t> total_bytes;
};

struct ImportedBackground {
  std::string path;
  std::string media_type;
};

// Sends one progress event of an import (job and media type are bound).
using ImportProgressSender = std::function<void(BackgroundImportPhase phase, double percent,
                                                std::optional<std::uint64_t> bytes_copied,
                                                std::optional<std::uint64_t> total_bytes)>;

// The trimmed "jobId" cut to 128 characters; "desktop" when absent or blank.
std::string background_job_id(const std::optional<std::string>& job_id);

// Builds the payload (percent clamped to 0..1) and emits it; failures ignored.
void emit_background_import_progress(const BackgroundHost& host, std::string_view job_id,
                                     BackgroundImportPhase phase, double percent, BackgroundMediaType media_type,
                                     std::optional<std::uint64_t> bytes_copied,
                                     std::optional<std::uint64_t> total_bytes);

// "<folder>/background-N.part.<ext>" for "<folder>/background-N.<ext>";
// "Cannot prepare temporary background path" without a folder, stem or extension.
base::Result<std::filesystem::path> temporary_background_path(const std::filesystem::path& published);

// A published background of an earlier import: valid UTF-8, longer than 10
// bytes, "background-" first, no ".part.".
bool is_stale_background_file(std::string_view file_name);

// Copies the image in 512 KiB chunks into the staged file, with throttled
// "copying" events, and flushes it to disk.
base::Status copy_background_image(const ImportProgressSender& progress, os::InputFile& source,
                                   os::StagedFile& temporary, std::uint64_t source_size);

// The whole import, serialised with every other import of the process; a
// video is converted with the ffmpeg the locator finds, under the Env's
// variables.
base::Result<ImportedBackground> import_custom_background(const BackgroundHost& host, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg,
                                                          const std::string& source_path,
                                                          const std::optional<std::string>& job_id);

}  // namespace native_runtime::core::custom_background

template <>
struct payload::RecordTraits<native_runtime::core::custom_background::BackgroundImportProgress> {
  using T = native_runtime::core::custom_background::BackgroundImportProgress;
  static constexpr std::string_view name = "BackgroundImportProgress";
  static constexpr auto fields =
      std::tuple{payload::field("jobId", &T::job_id),           payload::field("phase", &T::phase),
                 payload::field("percent", &T::percent),        payload::field("mediaType", &T::media_type),
                 payload::field("bytesCopied", &T::bytes_copied), payload::field("totalBytes", &T::total_bytes)};
};

template <>
struct payload::RecordTraits<native_runtime::core::custom_background::ImportedBackground> {
  using T = native_runtime::core::custom_background::ImportedBackground;
  static constexpr std::string_view name = "ImportedBackground";
  static constexpr auto fields =
      std::tuple{payload::field("path", &T::path), payload::field("media_type", &T::media_type)};
};
