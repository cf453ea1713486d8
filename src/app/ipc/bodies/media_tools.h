/*
 * Declares the functions that carry out the media commands, from video and audio conversion to
 * single frames, GIFs, previews and binary uploads. Each takes plain arguments plus the shared
 * services it needs and hands the work to native_runtime. Commands that report progress or other
 * events also take the AppHandle through which these are sent. Preview renders can carry a request
 * id, and cancel_video_preview uses that id to stop one of them, while cancel_convert takes no id.
 */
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
#include "native_runtime/media/frames/video_frame.h"
#include "native_runtime/media/frames/video_gif.h"
#include "native_runtime/media/video_preview.h"
#include "native_runtime/media/video_probe.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
// Env and ToolServices are used here only by reference, so a forward declaration is enough. A
// source file that calls their members must include the full headers.
class Env;
}
namespace app::services {
class ToolServices;
}

namespace app::ipc::bodies {

using ::app::services::ToolServices;

using VideoFrameResult = native_runtime::media::frames::VideoFrameOutcome;
using VideoGifResult = native_runtime::media::frames::VideoGifOutcome;

// Success says only that the stop was requested, not that a job was running.
base::Status cancel_convert();
base::Status cancel_video_preview(const std::string& request_id);
// One output folder and one target format apply to the whole list of inputs.
base::Result<BatchConversionResult> convert_video_batch(shell::AppHandle& app, ToolServices& services,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format);
// A failed extraction comes back as an error, not as a result with its success flag off.
base::Result<MediaClipResult> extract_audio(shell::AppHandle& app, ToolServices& services,
                                            const std::string& input_path, const std::string& output_dir,
                                            const std::string& target_format,
                                            const std::optional<std::uint64_t>& track_index);
base::Result<VideoFrameResult> extract_video_frame(shell::AppHandle& app, ToolServices& services,
                                                   const std::string& input_path, const std::string& output_dir,
                                                   std::uint64_t timestamp_ms,
                                                   const std::string& format);
// The three optional settings may each be left out on their own, and an absent one reaches the GIF
// code as absent.
base::Result<VideoGifResult> extract_video_gif(shell::AppHandle& app, ToolServices& services,
                                               const std::string& input_path, const std::string& output_dir,
                                               std::uint64_t start_ms,
                                               std::uint64_t end_ms, const std::optional<std::uint32_t>& frame_rate,
                                               const std::optional<std::uint32_t>& width,
                                               const std::optional<std::string>& quality);
base::Result<native_runtime::media::VideoInfo> probe_video(ToolServices& services, const std::string& input_path);
// Pass a request_id if the render may have to be cancelled; without it cancel_video_preview has
// nothing to name it by.
base::Result<native_runtime::media::PreviewClipResult> render_video_preview_clip(
    ToolServices& services, const std::string& input_path, std::uint64_t start_ms, std::uint64_t end_ms,
    const std::optional<std::string>& request_id);
base::Result<native_runtime::media::PreviewFrameResult> render_video_preview_frame(
    ToolServices& services, const std::string& input_path, std::uint64_t timestamp_ms,
    const std::optional<std::string>& request_id);
// The upload holds metadata and body side by side, and both are passed to the writer.
base::Result<std::string> write_unique_file_binary(os::Env& env, const BinaryUpload& upload);

}  // namespace app::ipc::bodies
