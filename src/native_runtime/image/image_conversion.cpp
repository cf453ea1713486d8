#include "native_runtime/image/image_conversion.h"

#include <set>

#include "base/strings.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/output_files.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "native_runtime/image/outputs/path_names.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
using image_codec::ImageFormat;
using core::conversion::conversion_stop_requested;
using core::conversion::ImageBatchResult;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::optional<ConversionTarget> conversion_target(std::string_view target_format) {
  const std::string name = ascii_upper(base::trim_unicode(target_format));
  if (name == "PNG") return ConversionTarget{ImageFormat::Png, ".png"};
  if (name == "JPG" || name == "JPEG") return ConversionTarget{ImageFormat::Jpeg, ".jpg"};
  if (name == "WEBP") return ConversionTarget{ImageFormat::Webp, ".webp"};
  if (name == "BMP") return ConversionTarget{ImageFormat::Bmp, ".bmp"};
  if (name == "GIF") return ConversionTarget{ImageFormat::Gif, ".gif"};
  if (name == "SVG") return ConversionTarget{std::nullopt, ".svg"};
  return std::nullopt;
}

base::Result<ImageBatchResult> convert_images(const ImageBatchHost& host, const std::vector<std::string>& input_paths,
                                              std::string_view output_dir, std::string_view target_format) {
  const auto target = conversion_target(target_format);
  if (!target) return base::fail("Unsupported target format: " + std::string(target_format));
  if (input_paths.empty()) return base::fail(std::string(kSelectAtLeastOne));
  if (input_paths.size() > kMaxBatchFiles) return base::fail(std::string(kTooManyFiles));
  auto folder = ensure_image_output_dir(host.env, output_dir);
  if (!folder) return base::fail(folder.error());

  ImageBatchResult result;
  result.output_dir = payload::display_path_string(folder->path);
  std::set<std::string> seen;
  const std::size_t total = input_paths.size();

  for (std::size_t i = 0; i < total; ++i) {
    if (conversion_stop_requested()) break;
    const std::string& path = input_paths[i];
    const BatchFile file(host, result, path, i, total);
    const std::string& file_name = file.file_name();
    const std::string& stem = file.stem();

    auto input = inspect_input_image(host.env, path);
    if (!input) {
      file.fail(input.error());
      continue;
    }
    if (!seen.insert(input->path.native()).second) {
      file.fail("Duplicate image file: " + file_name);
      continue;
    }
    const std::string final_name = unique_output_name(*folder->folder, stem, target->extension);
    os::StagedFile temporary(folder->folder, batch_temporary_name(stem, "", i));
    auto image = open_image_file(host.env, input->path);
    if (!image) {
      file.fail(file_name + ": " + image.error());
      continue;
    }
    if (conversion_stop_requested()) break;

    // The temporary file exists exactly when the write succeeded.
    const base::Status written = target->format ? write_image_file(temporary, *image, *target->format)
                                                : write_svg_wrapped_image(temporary, *image);
    if (conversion_stop_requested()) {
      file.fail(std::nullopt);
      break;
    }
    if (!written) {
      file.fail(file_name + ": " + written.error());
      continue;
    }
    if (auto published = publish_image_output(temporary, final_name); !published) {
      file.fail(file_name + ": " + published.error());
      continue;
    }
    file.done();
    ++result.success_count;
  }
  return result;
}

}  // namespace native_runtime::image
