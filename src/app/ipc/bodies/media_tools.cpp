// Bodies of the media tools.
#include "app/ipc/bodies/media_tools.h"

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/file_commands/binary_output.h"
#include "os/process.h"

PLOVARIX_NOT_BUILT_YET("cancel_video_preview", "convert_video_batch", "extract_audio", "extract_video_frame",
                       "extract_video_gif", "probe_video", "render_video_preview_clip", "render_video_preview_frame")

namespace app::ipc::bodies {

// Asks the running conversion to stop and ends the outside program it waits
// for. The answer is null whether or not a job runs. The video conversions'
// and Excel renderings' own child registries join here with their tools.
base::Status cancel_convert() {
  native_runtime::core::conversion::request_conversion_stop();
  os::kill_process_tree(native_runtime::core::conversion::take_conversion_child());
  return {};
}

base::Status cancel_video_preview(const std::string&) { return not_built("cancel_video_preview"); }

base::Result<BatchConversionResult> convert_video_batch(shell::AppHandle&, const std::vector<std::string>&,
                                                        const std::string&, const std::string&) {
  return not_built("convert_video_batch");
}

base::Result<MediaClipResult> extract_audio(shell::AppHandle&, const std::string&, const std::string&,
                                            const std::string&, const std::optional<std::uint64_t>&) {
  return not_built("extract_audio");
}

base::Result<VideoFrameResult> extract_video_frame(shell::AppHandle&, const std::string&, const std::string&,
                                                   std::uint64_t, const std::string&) {
  return not_built("extract_video_frame");
}

base::Result<VideoGifResult> extract_video_gif(shell::AppHandle&, const std::string&, const std::string&, std::uint64_t,
                                               std::uint64_t, const std::optional<std::uint32_t>&,
                                               const std::optional<std::uint32_t>&, const std::optional<std::string>&) {
  return not_built("extract_video_gif");
}

base::Result<VideoProbe> probe_video(const std::string&) { return not_built("probe_video"); }

base::Result<PreviewClip> render_video_preview_clip(const std::string&, std::uint64_t, std::uint64_t,
                                                    const std::optional<std::string>&) {
  return not_built("render_video_preview_clip");
}

base::Result<PreviewFrame> render_video_preview_frame(const std::string&, std::uint64_t,
                                                      const std::optional<std::string>&) {
  return not_built("render_video_preview_frame");
}

base::Result<std::string> write_unique_file_binary(os::Env& env, const BinaryUpload& upload) {
  return native_runtime::core::file_commands::write_unique_file_binary(env, upload.metadata, upload.body);
}

}  // namespace app::ipc::bodies
