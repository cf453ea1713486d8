/*
 * Joins the chosen pictures on one canvas and writes the result as a single image, and separately
 * builds small embedded previews of the inputs. A run checks inputs and settings, reads the sizes,
 * plans the layout, compares the canvas with the pixel budget, then decodes and composites the
 * pictures one after another before encoding to a staged file and publishing it. Sizes, layout and
 * positions share the index of the input list, so their order must stay the same throughout. The
 * cancel request is polled between these steps, and a failing step ends the run with its message.
 */
#include "native_runtime/image/image_stitch.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "image_codec/resize.h"
#include "image_codec/webp.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/canvas_composite.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/numbered_output.h"
#include "native_runtime/image/outputs/output_files.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "native_runtime/image/outputs/path_names.h"
#include "native_runtime/image/pixel_budget.h"
#include "native_runtime/image/stitch_layout.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/base64.h"
#include "payload/json.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;

constexpr std::uint32_t kThumbnailBox = 180;
constexpr std::uint32_t kPreviewBox = 960;
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// The unexpected value converts to a Result of whatever type the caller returns, so one helper
// serves them all.
std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

// Matching is exact and case-sensitive; the empty label for anything else is what run_image_stitch
// uses to refuse an unknown format.
std::string_view format_label(std::string_view format) {
  if (format == "png") return "PNG";
  if (format == "jpg") return "JPG";
  if (format == "webp") return "WEBP";
  return {};
}

// Shrinks before converting to RGBA, so the conversion and the PNG encoder handle just the reduced
// pixels. The result is self-contained text that a page can use as an image source.
base::Result<std::string> png_data_url(const codec::DecodedImage& image, std::uint32_t box) {
  const codec::ImageSize size = codec::fit_size(image.width, image.height, box, box);
  auto png = codec::encode_png(codec::to_rgba8(codec::reduce_thumbnail(image, size.width, size.height)),
                               codec::PngCompression::Fast);
  if (!png) return refuse(kStitchThumbnailFailed);
  return std::string(kPngDataUrl) + payload::encode_base64_standard(*png);
}

// Decodes the file once and derives both previews from that picture; the width and height reported
// are those of the full picture, not of a preview. The name falls back to "image" when the path
// has no last component or it yields no UTF-8 text.
base::Result<StitchInputPreview> make_stitch_input_thumbnail(os::Env& env, const std::string& path) {
  auto image = open_image_file(env, path);
  if (!image) return refuse(kStitchInvalidInput);
  auto thumbnail = png_data_url(*image, kThumbnailBox);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  auto preview = png_data_url(*image, kPreviewBox);
  if (!preview) return std::unexpected(preview.error());
  const auto last = last_path_component(path);
  const auto name = last ? utf8_str_or_none(*last) : std::nullopt;
  return StitchInputPreview{path,
                            std::string(name ? *name : "image"),
                            image->width,
                            image->height,
                            std::move(*thumbnail),
                            std::move(*preview)};
}

}  // namespace

void emit_image_stitch_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                std::string_view phase, std::uint64_t current, std::uint64_t total,
                                std::uint64_t percent) {
  // An empty std::function would throw when called, so a host without an emitter gets no events.
  if (!emit) return;
  // The keys are set in alphabetical order; a new one belongs at its sorted place.
  payload::Json event = payload::Json::object();
  event["current"] = current;
  event["jobId"] = std::string(job_id);
  event["percent"] = percent;
  event["phase"] = std::string(phase);
  event["total"] = total;
  base::ignore_result(emit(kImageStitchProgressEvent, event.dump()), "a notice only; a closed window needs none");
}

// Creates the staged file first, so an unusable output folder is reported before time is spent on
// encoding. Any format other than "webp" and "png" ends in the JPEG branch, so callers must have
// checked the name beforehand.
base::Status encode_stitch_output(os::StagedFile& staged, const codec::DecodedImage& canvas, std::string_view format,
                                  int jpeg_quality) {
  auto file = staged.create(kOutputMode);
  if (!file) return base::fail(std::string(kStitchOutputPath) + staged_write_fault(staged, file.error().code, 0));
  base::Result<std::vector<std::uint8_t>> bytes;
  if (format == "webp") {
    bytes = codec::encode_webp_lossless(canvas);
  } else if (format == "png") {
    bytes = codec::encode_png(canvas, codec::PngCompression::Fast);
  } else {
    bytes = codec::encode_jpeg(codec::to_rgb8(canvas), jpeg_quality);
  }
  if (!bytes) {
    base::ignore_result((*file)->close(), "cleanup; the failure is returned");
    return refuse(kStitchEncodeFailed);
  }
  auto written = os::write_all(**file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Sync is skipped after a failed write, with a success value in its place, while close runs in
  // either case. The error reported below is the first in the order write, sync, close.
  auto synced = written ? (*file)->sync() : os::OsStatus{};
  auto closed = (*file)->close();
  if (!written || !synced || !closed) {
    const int error = (!written ? written.error() : !synced ? synced.error() : closed.error()).code;
    return base::fail(std::string(kStitchOutputPath) + staged_write_fault(staged, error, bytes->size()));
  }
  return base::ok();
}

// Refusals that need no pixel data come first: list, settings, colour, folder, layout and budget
// are settled before the first full decode for the canvas.
base::Result<StitchResult> run_image_stitch(const StitchHost& host, const StitchRequest& request) {
  if (auto inputs = validate_input_images(host.env, request.input_paths); !inputs) {
    return std::unexpected(inputs.error());
  }
  const std::string_view label = format_label(request.format);
  // The list check above accepts a single file, so the minimum of two is enforced here. The
  // quality range applies to PNG and WebP requests too: the default of 0 is refused whatever the
  // format.
  if (request.input_paths.size() < 2 || request.jpeg_quality < 60 || request.jpeg_quality > 100 || label.empty()) {
    return refuse(kStitchInvalidSettings);
  }
  auto background = parse_rgba_hex(request.background_rgba);
  if (!background) return std::unexpected(background.error());
  // JPEG output drops alpha, so the background is made opaque before anything is blended over it.
  if (request.format == "jpg") background->alpha = 255;
  auto folder = ensure_image_output_dir(host.env, request.output_dir);
  if (!folder) return std::unexpected(folder.error());

  const std::string job_id = request.job_id.value_or(std::string(kDefaultStitchJobId));
  const auto progress = [&](std::string_view phase, std::uint64_t current, std::uint64_t percent) {
    emit_image_stitch_progress(host.emit, job_id, phase, current, request.input_paths.size(), percent);
  };
  const std::vector<fs::path> inputs(request.input_paths.begin(), request.input_paths.end());
  const std::uint64_t n = inputs.size();
  progress("prepare", 0, 2);

  std::vector<codec::ImageSize> sizes;
  // Counts from 1 so that i is also the number of pictures done. With four inputs the integer
  // division gives 13, 17, 21 and 25 percent, and the compose stage continues from 25.
  for (std::uint64_t i = 1; i <= n; ++i) {
    if (core::conversion::conversion_stop_requested()) return refuse(kStitchCancelled);
    auto header = read_oriented_image_size(host.env, inputs[i - 1]);
    if (!header) return std::unexpected(header.error());
    sizes.push_back({header->width, header->height});
    progress("inspect", i, 10 + 15 * i / n);
  }
  auto layout = plan_stitch_layout(sizes, request.mode, request.reference, request.spacing_px, request.scale_percent);
  if (!layout) return std::unexpected(layout.error());
  const std::uint64_t budget = host.pixel_budget ? host.pixel_budget() : stitch_pixel_budget(host.env);
  // One factor is widened first so that the product is computed in 64 bits: 70,000 x 70,000 is
  // 4,900,000,000, more than 32 bits hold.
  if (budget < std::uint64_t(layout->canvas_width) * layout->canvas_height) return refuse(kStitchTooLargeForMemory);

  codec::DecodedImage canvas =
      codec::make_image(layout->canvas_width, layout->canvas_height, codec::ColorType::Rgba, 8);
  const std::uint8_t fill[4] = {background->red, background->green, background->blue, background->alpha};
  // The canvas has four channels of 8 bits, so a step of 4 bytes is one pixel.
  for (std::size_t at = 0; at < canvas.pixels.size(); at += 4) std::copy(fill, fill + 4, canvas.pixels.begin() + at);
  const auto positions = stitch_positions(*layout, request.mode, request.spacing_px);
  for (std::uint64_t j = 1; j <= n; ++j) {
    if (core::conversion::conversion_stop_requested()) return refuse(kStitchCancelled);
    const auto& size = layout->sizes[j - 1];
    codec::DecodedImage picture;
    {
      // The inner block frees the full-size decoded picture before compositing, so source pictures
      // do not pile up in memory; just the resized copy outlives it.
      auto decoded = open_stitch_image(host.env, inputs[j - 1]);
      if (!decoded) return std::unexpected(decoded.error());
      picture = codec::to_rgba8(codec::resize_lanczos3(*decoded, size.width, size.height));
    }
    composite_over(canvas, picture, positions[j - 1].x, positions[j - 1].y);
    // With four inputs this reports 40, 55, 70 and 85 percent, staying below the 88 of the encode
    // step.
    progress("compose", j, 25 + 60 * j / n);
  }
  if (core::conversion::conversion_stop_requested()) return refuse(kStitchCancelled);
  progress("encode", n, 88);

  auto guard = stitch_temp_output(host.env, *folder);
  if (auto encoded = encode_stitch_output(guard, canvas, request.format, request.jpeg_quality); !encoded) {
    return std::unexpected(encoded.error());
  }
  // Last point at which a cancel is honoured. Once the file is published the run reports success,
  // so a finished output is not announced as cancelled.
  if (core::conversion::conversion_stop_requested()) return refuse(kStitchCancelled);
  // The format name doubles as the file extension, "jpg" giving ".jpg".
  auto published = publish_numbered_output(host.env, *folder, guard, request.output_name, "." + request.format);
  if (!published) return std::unexpected(published.error());
  progress("complete", n, 100);
  return StitchResult{std::move(*published), layout->canvas_width, layout->canvas_height, n, std::string(label)};
}

// Checks the whole list before decoding a picture. The previews come back in the order of the
// paths, and one failing input discards those already built.
base::Result<std::vector<StitchInputPreview>> inspect_stitch_inputs_blocking(os::Env& env,
                                                                             const std::vector<std::string>& paths) {
  if (auto checked = validate_input_images(env, paths); !checked) return std::unexpected(checked.error());
  std::vector<StitchInputPreview> previews;
  previews.reserve(paths.size());
  for (const auto& path : paths) {
    auto preview = make_stitch_input_thumbnail(env, path);
    if (!preview) return std::unexpected(preview.error());
    previews.push_back(std::move(*preview));
  }
  return previews;
}

}  // namespace native_runtime::image
