// Bodies of the media tools.
#include "app/ipc/bodies/media_tools.h"

#include "app/services/tool_services.h"
#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/file_commands/binary_output.h"
#include "native_runtime/media/audio/audio_extract.h"
#include "native_runtime/media/preview_engine.h"
#include "native_runtime/media/video_convert/video_batch.h"
#include "os/process.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace media = native_runtime::media;

namespace {

// Wraps the app's emit in the function type that the conversion code expects, passing emit's own
// result back to it. The wrapper keeps a reference to app, so app must outlive every copy of it.
native_runtime::core::conversion::EmitEvent app_emitter(shell::AppHandle& app) {
  return [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); };
}

}  // namespace

// Asks the running conversion to stop and ends the outside programs it waits
// for: the tracked child and every child of the video and Excel registries.
// The answer is null whether or not a job runs.
base::Status cancel_convert() {
  native_runtime::core::conversion::kill_tracked_child_processes();
  return {};
}

// Answers at once; the render that held the id fails on its own.
base::Status cancel_video_preview(const std::string& request_id) {
  // The registry is the one that the clip and frame renders below are given. That shared registry
  // is what lets an id sent with one command reach a render started by another.
  return media::cancel_video_preview_job(media::preview_job_registry(), request_id);
}

base::Result<BatchConversionResult> convert_video_batch(shell::AppHandle& app, ToolServices& services,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format) {
  // The braces fill the request by position. Output folder and format are both strings, so
  // swapping them would still compile and send each to the wrong field.
  return media::video_convert::convert_video_batch(app.runtime(), services.env(), services.ffmpeg, app_emitter(app),
                                                   {input_paths, output_dir, target_format});
}

base::Result<MediaClipResult> extract_audio(shell::AppHandle& app, ToolServices& services,
                                            const std::string& input_path, const std::string& output_dir,
                                            const std::string& target_format,
                                            const std::optional<std::uint64_t>& track_index) {
  // An absent track_index stays absent in the request, so the choice of a track is left to the
  // extractor. Index 0 is a given value and differs from no index.
  auto published = media::audio::extract_audio(app.runtime(), services.env(), services.ffmpeg, app_emitter(app),
                                               {input_path, output_dir, target_format, track_index});
  // Failure leaves as the error of the Result, so no MediaClipResult is built for it.
  if (!published) return base::fail(std::move(published.error()));
  // At this point the extraction has succeeded, hence the fixed true and the empty error field.
  // trim_audio fills the same record from its clip instead, so there the success flag can vary.
  return MediaClipResult{true, std::move(*published), std::nullopt};
}

base::Result<VideoFrameResult> extract_video_frame(shell::AppHandle& app, ToolServices& services,
                                                   const std::string& input_path, const std::string& output_dir,
                                                   std::uint64_t timestamp_ms, const std::string& format) {
  // The time is a whole number of milliseconds: a frame at one and a half seconds is asked for
  // with 1500.
  return media::frames::extract_video_frame(app.runtime(), services.env(), services.ffmpeg, app_emitter(app),
                                            {input_path, output_dir, timestamp_ms, format});
}

base::Result<VideoGifResult> extract_video_gif(shell::AppHandle& app, ToolServices& services,
                                               const std::string& input_path, const std::string& output_dir,
                                               std::uint64_t start_ms, std::uint64_t end_ms,
                                               const std::optional<std::uint32_t>& frame_rate,
                                               const std::optional<std::uint32_t>& width,
                                               const std::optional<std::string>& quality) {
  // Start and end are both positions in milliseconds, not a start and a length: 2000 and 5000 mean
  // the three seconds from second 2 to second 5. Frame rate, width and quality go on as absent
  // when the caller left them out, so no default is chosen here.
  return media::frames::extract_video_gif(app.runtime(), services.env(), services.ffmpeg, app_emitter(app),
                                          {input_path, output_dir, start_ms, end_ms, frame_rate, width, quality});
}

// Takes no AppHandle and passes no emitter, so the caller learns of the outcome from the returned
// value alone.
base::Result<media::VideoInfo> probe_video(ToolServices& services, const std::string& input_path) {
  return media::probe_video(services.env(), services.ffmpeg, input_path);
}

base::Result<media::PreviewClipResult> render_video_preview_clip(ToolServices& services, const std::string& input_path,
                                                                 std::uint64_t start_ms, std::uint64_t end_ms,
                                                                 const std::optional<std::string>& request_id) {
  // The request_id is the handle for cancel_video_preview. A caller that leaves it out has no id
  // to cancel the render by.
  return media::render_video_preview_clip(media::preview_job_registry(), services.env(), services.ffmpeg, input_path,
                                          start_ms, end_ms, request_id);
}

base::Result<media::PreviewFrameResult> render_video_preview_frame(ToolServices& services,
                                                                   const std::string& input_path,
                                                                   std::uint64_t timestamp_ms,
                                                                   const std::optional<std::string>& request_id) {
  // Uses the same registry as the clip render, so ids of both kinds meet in one place and a caller
  // should not use one id for a clip and a frame at the same time.
  return media::render_video_preview_frame(media::preview_job_registry(), services.env(), services.ffmpeg,
                                           input_path, timestamp_ms, request_id);
}

// With no AppHandle among the arguments, the work gets the global runtime instead of
// app.runtime(). The answer is a string or the error from the file command, passed on unchanged.
base::Result<std::string> write_unique_file_binary(os::Env& env, const BinaryUpload& upload) {
  return native_runtime::core::file_commands::write_unique_file_binary(base::Runtime::global(), env, upload.metadata,
                                                                       upload.body);
}

}  // namespace app::ipc::bodies
