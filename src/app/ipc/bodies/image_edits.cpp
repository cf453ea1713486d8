// Bodies of the image editing commands: crop_image, export_replaced_image,
// inspect_image_stitch_inputs and stitch_images. Each runs its worker on the blocking pool; only stitching
// takes the conversion guard.
#include <utility>

#include "app/ipc/bodies/image_tools.h"
#include "base/runtime.h"
#include "base/strings.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/image/color_replace.h"
#include "native_runtime/image/image_crop.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/tool_operation_job.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace {

// The emitter refers to the application without owning it, so the application must outlive the
// jobs that carry it. The result of emit goes back to the worker.
native_runtime::core::conversion::EmitEvent event_emitter(shell::AppHandle& app) {
  return [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); };
}

}  // namespace

// Builds one job and runs it in one of two ways: with an id as a tool operation that can be
// cancelled and followed, without one as a plain blocking task. The edit itself is the same call
// in both.
base::Result<ColorReplaceResult> export_replaced_image(shell::AppHandle& app, const std::string& input_path,
                                                       const std::string& output_dir, const std::string& output_name,
                                                       const Bytes& source_rgb, const Bytes& target_rgb,
                                                       float threshold, std::uint32_t seed_x, std::uint32_t seed_y,
                                                       bool smart, float softness, bool preserve_luminance,
                                                       const std::string& format, std::uint8_t jpeg_quality,
                                                       const std::optional<std::string>& operation_id) {
  namespace image = native_runtime::image;
  // A blank id is no id: no registration, no progress, no cancel.
  const bool tracked = operation_id && !base::trim_unicode(*operation_id).empty();
  // The fields are filled by position, so their order must match the struct. Several neighbours
  // have the same type, such as the two colours or the seed coordinates, and swapping them would
  // still compile. Progress id and cancel flag start empty and are filled only on the tracked
  // path.
  image::ColorReplaceJob job{app.env(),  {event_emitter(app), std::nullopt},
                             nullptr,    input_path,
                             output_dir, output_name,
                             source_rgb, target_rgb,
                             threshold,  seed_x,
                             seed_y,     smart,
                             softness,   preserve_luminance,
                             format,     jpeg_quality};
  if (tracked) {
    // Must come before the job is moved into the worker below; afterwards this copy is no longer
    // the one that runs.
    job.progress.operation_id = *operation_id;
    return image::run_tool_operation<image::ColorReplaceResult>(
        app.runtime(), *operation_id, image::kColorReplaceWorkerFailed,
        [job = std::move(job)](image::CancelFlag cancel) mutable {
          // The cancel flag is made by the operation runner and arrives only when the worker
          // starts. The lambda is mutable because it writes the flag into its own job.
          job.cancel = std::move(cancel);
          return image::replace_image_color(job);
        });
  }
  auto outcome =
      app.runtime().spawn_blocking([job = std::move(job)] { return image::replace_image_color(job); }).join();
  // Two results are nested here: the outer one tells whether the worker itself ended properly, the
  // inner one is the edit's own answer. A failed worker gives the fixed text; an error of the edit
  // passes through unchanged below.
  if (!outcome) return base::fail(std::string(image::kColorReplaceWorkerFailed));
  return std::move(*outcome);
}

base::Result<ImageCropResult> crop_image(shell::AppHandle& app, const std::string& input_path,
                                         const std::string& output_dir, const std::optional<std::string>& output_name,
                                         std::uint32_t crop_x, std::uint32_t crop_y, std::uint32_t crop_width,
                                         std::uint32_t crop_height, std::uint16_t rotation, bool flip_horizontal,
                                         bool flip_vertical, const std::string& format, std::uint8_t jpeg_quality,
                                         const std::string& background_rgba) {
  namespace image = native_runtime::image;
  // Filled by position as well. The crop numbers, the rotation and the flips go to the worker
  // unchecked, so range errors are for it to report.
  image::CropImageJob job{app.env(),     input_path, output_dir,   output_name,    crop_x,
                          crop_y,        crop_width, crop_height,  rotation,       flip_horizontal,
                          flip_vertical, format,     jpeg_quality, background_rgba};
  auto outcome = app.runtime().spawn_blocking([job = std::move(job)] { return image::crop_image_file(job); }).join();
  // Only a failure of the worker itself ends here; a refused crop comes back inside the outcome
  // with its own text.
  if (!outcome) return base::fail(std::string(image::kCropWorkerFailed));
  return std::move(*outcome);
}

base::Result<std::vector<ImageStitchInput>> inspect_image_stitch_inputs(shell::AppHandle& app,
                                                                        const std::vector<std::string>& input_paths) {
  namespace image = native_runtime::image;
  // The paths are copied into the task, while the environment is only referred to. Joining before
  // the return keeps that reference valid for as long as the task runs.
  auto outcome = app.runtime()
                     .spawn_blocking([&env = app.env(), input_paths] {
                       return image::inspect_stitch_inputs_blocking(env, input_paths);
                     })
                     .join();
  // Here the worker's own error text is added to the fixed prefix, unlike in the crop and colour
  // commands, which drop it.
  if (!outcome) return base::fail(std::string(image::kStitchWorkerFailed) + outcome.error().text());
  return std::move(*outcome);
}

base::Result<ImageStitchResult> stitch_images(shell::AppHandle& app, const std::vector<std::string>& input_paths,
                                              const std::string& output_dir,
                                              const std::optional<std::string>& output_name, const std::string& mode,
                                              const std::string& reference, std::uint32_t spacing_px,
                                              std::uint32_t scale_percent, const std::string& format,
                                              std::uint8_t jpeg_quality, const std::string& background_rgba,
                                              const std::optional<std::string>& job_id) {
  namespace image = native_runtime::image;
  namespace conversion = native_runtime::core::conversion;
  // The order differs from the parameter list: the output name follows the background, and spacing
  // and scale come after it. The job id is passed on as given, with no test for a blank one at
  // this point.
  image::StitchRequest request{input_paths,     output_dir,  mode,       reference,     format, jpeg_quality,
                               background_rgba, output_name, spacing_px, scale_percent, job_id};
  // Leaves running and waiting to the guarded runner, which is given the texts for a busy guard
  // and for a failed worker. The result of the stitching has the same form as in the other
  // commands.
  return conversion::run_guarded_conversion<image::StitchResult>(
      app.runtime(), conversion::kConversionBusy, image::kStitchWorkerFailed,
      [host = image::StitchHost{app.env(), event_emitter(app), nullptr}, request = std::move(request)] {
        // Host and request belong to the closure, so the worker does not depend on this function's
        // locals; the application behind the host must still outlive it.
        return image::run_image_stitch(host, request);
      });
}

}  // namespace app::ipc::bodies
