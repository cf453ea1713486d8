#pragma once
// Bodies of the commands of the media tools. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace app::ipc::bodies {

struct VideoFrameResult {
  std::string output_path;
  std::uint64_t timestamp_ms = 0;
  std::string format;
};

struct VideoGifResult {
  std::string output_path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t width = 0;
  std::string quality;
  std::uint64_t output_size = 0;
};

struct VideoProbe {
  double duration = 0;
  std::uint64_t file_size = 0;
  payload::Json audio_tracks;
  double frame_rate = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreviewClip {
  std::string media_data_url;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

struct PreviewFrame {
  std::string image_data_url;
  std::uint64_t timestamp_ms = 0;
};

base::Status cancel_convert();
base::Status cancel_video_preview(const std::string& request_id);
base::Result<BatchConversionResult> convert_video_batch(shell::AppHandle& app,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format);
base::Result<MediaClipResult> extract_audio(shell::AppHandle& app, const std::string& input_path,
                                            const std::string& output_dir, const std::string& target_format,
                                            const std::optional<std::uint64_t>& track_index);
base::Result<VideoFrameResult> extract_video_frame(shell::AppHandle& app, const std::string& input_path,
                                                   const std::string& output_dir, std::uint64_t timestamp_ms,
                                                   const std::string& format);
base::Result<VideoGifResult> extract_video_gif(shell::AppHandle& app, const std::string& input_path,
                                               const std::string& output_dir, std::uint64_t start_ms,
                                               std::uint64_t end_ms, const std::optional<std::uint32_t>& frame_rate,
                                               const std::optional<std::uint32_t>& width,
                                               const std::optional<std::string>& quality);
base::Result<VideoProbe> probe_video(const std::string& input_path);
base::Result<PreviewClip> render_video_preview_clip(const std::string& input_path, std::uint64_t start_ms,
                                                    std::uint64_t end_ms, const std::optional<std::string>& request_id);
base::Result<PreviewFrame> render_video_preview_frame(const std::string& input_path, std::uint64_t timestamp_ms,
                                                      const std::optional<std::string>& request_id);
base::Result<std::string> write_unique_file_binary(os::Env& env, const BinaryUpload& upload);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::VideoFrameResult> {
  static constexpr std::string_view name = "VideoFrameResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &app::ipc::bodies::VideoFrameResult::output_path),
                 payload::field("timestamp_ms", &app::ipc::bodies::VideoFrameResult::timestamp_ms),
                 payload::field("format", &app::ipc::bodies::VideoFrameResult::format)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::VideoGifResult> {
  static constexpr std::string_view name = "VideoGifResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &app::ipc::bodies::VideoGifResult::output_path),
                 payload::field("start_ms", &app::ipc::bodies::VideoGifResult::start_ms),
                 payload::field("end_ms", &app::ipc::bodies::VideoGifResult::end_ms),
                 payload::field("duration_ms", &app::ipc::bodies::VideoGifResult::duration_ms),
                 payload::field("frame_rate", &app::ipc::bodies::VideoGifResult::frame_rate),
                 payload::field("width", &app::ipc::bodies::VideoGifResult::width),
                 payload::field("quality", &app::ipc::bodies::VideoGifResult::quality),
                 payload::field("output_size", &app::ipc::bodies::VideoGifResult::output_size)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::VideoProbe> {
  static constexpr std::string_view name = "VideoProbe";
  static constexpr auto fields = std::tuple{payload::field("duration", &app::ipc::bodies::VideoProbe::duration),
                                            payload::field("file_size", &app::ipc::bodies::VideoProbe::file_size),
                                            payload::field("audio_tracks", &app::ipc::bodies::VideoProbe::audio_tracks),
                                            payload::field("frame_rate", &app::ipc::bodies::VideoProbe::frame_rate),
                                            payload::field("width", &app::ipc::bodies::VideoProbe::width),
                                            payload::field("height", &app::ipc::bodies::VideoProbe::height)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::PreviewClip> {
  static constexpr std::string_view name = "PreviewClip";
  static constexpr auto fields =
      std::tuple{payload::field("media_data_url", &app::ipc::bodies::PreviewClip::media_data_url),
                 payload::field("start_ms", &app::ipc::bodies::PreviewClip::start_ms),
                 payload::field("end_ms", &app::ipc::bodies::PreviewClip::end_ms)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::PreviewFrame> {
  static constexpr std::string_view name = "PreviewFrame";
  static constexpr auto fields =
      std::tuple{payload::field("image_data_url", &app::ipc::bodies::PreviewFrame::image_data_url),
                 payload::field("timestamp_ms", &app::ipc::bodies::PreviewFrame::timestamp_ms)};
};
