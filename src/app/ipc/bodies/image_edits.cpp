// Bodies of the image editing commands: crop_image. Each runs its worker on
// the blocking pool without the conversion guard.
#include <utility>

#include "app/ipc/bodies/image_tools.h"
#include "base/runtime.h"
#include "native_runtime/image/image_crop.h"
#include "shell/app.h"

namespace app::ipc::bodies {

base::Result<ImageCropResult> crop_image(shell::AppHandle& app, const std::string& input_path,
                                         const std::string& output_dir, const std::optional<std::string>& output_name,
                                         std::uint32_t crop_x, std::uint32_t crop_y, std::uint32_t crop_width,
                                         std::uint32_t crop_height, std::uint16_t rotation, bool flip_horizontal,
                                         bool flip_vertical, const std::string& format, std::uint8_t jpeg_quality,
                                         const std::string& background_rgba) {
  namespace image = native_runtime::image;
  image::CropImageJob job{app.env(),   input_path,      output_dir,      output_name,   crop_x,
                          crop_y,      crop_width,      crop_height,     rotation,      flip_horizontal,
                          flip_vertical, format,        jpeg_quality,    background_rgba};
  auto outcome = app.runtime().spawn_blocking([job = std::move(job)] { return image::crop_image_file(job); }).join();
  if (!outcome) return base::fail(std::string(image::kCropWorkerFailed));
  if (!*outcome) return std::unexpected(outcome->error());
  auto& result = **outcome;
  return ImageCropResult{std::move(result.output_path), result.width, result.height, result.bytes,
                         std::move(result.format)};
}

}  // namespace app::ipc::bodies
