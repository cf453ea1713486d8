/*
 * Fills job and request structures with plain, valid settings, so that a test changes only the
 * field it is about. The builders convert paths to strings and touch no file; running the job is
 * left to the caller. Fields not set here keep the defaults of their types.
 */
#pragma once
// The requests the output-road suites send down each road: one small picture
// (or two, stitched) into a given output folder.
#include <filesystem>
#include <vector>
#include <string>

#include "native_runtime/image/color_replace.h"
#include "native_runtime/image/image_crop.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/pdf_pages/pdf_image_export.h"

namespace image_test {

inline native_runtime::image::CropImageJob crop_job(os::Env& env, const std::filesystem::path& input,
                                                    const std::filesystem::path& out) {
  native_runtime::image::CropImageJob job{env};
  job.input_path = input.string();
  job.output_dir = out.string();
  // Only the size is set, so the crop starts at the default origin, and the input must be at least
  // that large.
  job.crop_width = 4, job.crop_height = 4;
  job.format = "png";
  job.jpeg_quality = 90;
  job.background_rgba = "#00000000";
  return job;
}

inline native_runtime::image::ColorReplaceJob colour_job(os::Env& env, const std::filesystem::path& input,
                                                         const std::filesystem::path& out) {
  native_runtime::image::ColorReplaceJob job{env, {nullptr, std::nullopt}, nullptr};
  job.input_path = input.string();
  job.output_dir = out.string();
  job.output_name = "recoloured";
  // Black turns to red, so an input needs black or nearly black pixels for the change to show.
  job.source_rgb = {0, 0, 0};
  job.target_rgb = {255, 0, 0};
  job.threshold = 10;
  job.format = "png";
  job.jpeg_quality = 90;
  return job;
}

// Pictures are stacked in the order given and scaled to the width of the first. No output name or
// job id is set, so a run falls back to its defaults.
inline native_runtime::image::StitchRequest stitch_request(const std::vector<std::filesystem::path>& inputs,
                                                           const std::filesystem::path& out) {
  native_runtime::image::StitchRequest r;
  for (const auto& input : inputs) r.input_paths.push_back(input.string());
  r.output_dir = out.string();
  r.mode = "vertical";
  r.reference = "first";
  r.format = "png";
  r.jpeg_quality = 90;
  // Eight hex digits with the alpha last: fully transparent. The leading # may be left out.
  r.background_rgba = "00000000";
  r.scale_percent = 100;
  return r;
}

// Shorthand for two pictures; the first one is on top and sets the width.
inline native_runtime::image::StitchRequest stitch_request(const std::filesystem::path& first,
                                                           const std::filesystem::path& second,
                                                           const std::filesystem::path& out) {
  return stitch_request(std::vector<std::filesystem::path>{first, second}, out);
}

// Asks for page 1 alone, as PNG. The session id comes from the caller, since a document has to be
// opened before its pages can be exported.
inline payload::PdfToImageExportRequest page_export_request(std::string session_id, const std::filesystem::path& out) {
  payload::PdfToImageExportRequest r;
  r.session_id = std::move(session_id);
  r.pages = {1};
  r.page_count = 1;
  r.output_dir = out.string();
  r.format = "png";
  r.mode = "pages";
  return r;
}

}  // namespace image_test
