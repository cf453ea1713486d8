/*
 * Turns a decoded picture into a finished PNG, JPEG, WebP or BMP file inside an open output
 * folder. write_edited_image checks the base name, takes a fresh temporary name, lets
 * encode_edited_image create and fill that file, and then publishes it under a numbered final
 * name. The final name therefore appears only after the bytes are written and the file is closed.
 * The temporary file belongs to a local guard, so an early return also drops it.
 */
#include "native_runtime/image/outputs/edited_output.h"

#include <array>

#include "base/strings.h"
#include "image_codec/encode.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/numbered_output.h"
#include "native_runtime/image/outputs/output_files.h"
#include "os/env.h"
#include "os/files.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;

struct FormatEntry {
  std::string_view name;
  EditedImageFormat format;
};

// Names stand here in lower case because the lookup lowers its text first. "jpg" and "jpeg" share
// one format, so both lead to the extension ".jpg".
constexpr std::array kFormatNames{
    FormatEntry{"png", EditedImageFormat::Png}, FormatEntry{"jpg", EditedImageFormat::Jpeg},
    FormatEntry{"jpeg", EditedImageFormat::Jpeg}, FormatEntry{"webp", EditedImageFormat::Webp},
    FormatEntry{"bmp", EditedImageFormat::Bmp}};

// `background` holds red in its lowest byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33,
// and the casts drop the top byte. Both `quality` and `background` matter for JPEG alone.
base::Result<std::vector<std::uint8_t>> encode_as(const codec::DecodedImage& image, EditedImageFormat format,
                                                  int quality, std::uint32_t background) {
  switch (format) {
    case EditedImageFormat::Png: return codec::encode_image(image, codec::ImageFormat::Png);
    case EditedImageFormat::Bmp: return codec::encode_image(image, codec::ImageFormat::Bmp);
    case EditedImageFormat::Webp: return codec::encode_image(codec::to_rgba8(image), codec::ImageFormat::Webp);
    case EditedImageFormat::Jpeg: {
      const RgbColour colour{static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                             static_cast<std::uint8_t>(background >> 16)};
      codec::EncodeOptions options;
      options.jpeg_quality = quality;
      return codec::encode_image(flatten_onto_background(image, colour), codec::ImageFormat::Jpeg, options);
    }
  }
  // The switch has no default, so this is reached only by a value outside the enumerators.
  // encode_edited_image replaces this text with its own encode code.
  return base::fail("unknown format");
}

}  // namespace

std::optional<EditedImageFormat> parse_edited_image_format(std::string_view text) {
  // The comparison is exact after trimming and lowering: " JPEG " matches, while ".jpg" with its
  // dot does not.
  const std::string name = base::ascii_lower(base::trim_unicode(text));
  for (const auto& entry : kFormatNames) {
    if (entry.name == name) return entry.format;
  }
  return std::nullopt;
}

// The views point at string literals, so EditedImageOutput can keep the label without owning it.
std::string_view edited_format_label(EditedImageFormat format) {
  switch (format) {
    case EditedImageFormat::Png: return "PNG";
    case EditedImageFormat::Jpeg: return "JPG";
    case EditedImageFormat::Webp: return "WEBP";
    case EditedImageFormat::Bmp: return "BMP";
  }
  return "";
}

std::string_view edited_format_extension(EditedImageFormat format) {
  switch (format) {
    case EditedImageFormat::Png: return ".png";
    case EditedImageFormat::Jpeg: return ".jpg";
    case EditedImageFormat::Webp: return ".webp";
    case EditedImageFormat::Bmp: return ".bmp";
  }
  return "";
}

base::Status encode_edited_image(os::StagedFile& staged, const codec::DecodedImage& image, EditedImageFormat format,
                                 int quality, std::uint32_t background) {
  // The name is always a fresh temporary one, so creating it new (and never
  // through a link) loses nothing.
  auto file = staged.create(kOutputMode);
  // Nothing is encoded yet at this point, so the needed size is passed as 0.
  if (!file) return base::fail(std::string(kEditedWriteFailed) + staged_write_fault(staged, file.error().code, 0));
  auto bytes = encode_as(image, format, quality, background);
  if (!bytes) {
    // The file was created before encoding, so it has to be closed here too. A close error would
    // only hide the encoding failure.
    base::ignore_result((*file)->close(), "cleanup; the failure is returned");
    return base::fail(std::string(kEditedEncodeFailed));
  }
  auto written = os::write_all(**file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Closing happens even after a failed write, and its result counts, since a system may report a
  // lost write only at close. When both fail, the write's error is the one described.
  auto closed = (*file)->close();
  if (!written || !closed) {
    const int error = (written ? closed.error() : written.error()).code;
    return base::fail(std::string(kEditedEncodeFailed) + staged_write_fault(staged, error, bytes->size()));
  }
  return base::ok();
}

base::Result<EditedImageOutput> write_edited_image(const EditedImageWrite& write, const codec::DecodedImage& image) {
  const std::string area(write.area);
  auto name = validate_output_base_name(write.base_name);
  if (!name) return base::fail(area + ":invalid-output-name");
  // This only chooses a name; the file itself appears in encode_edited_image, so a refusal by the
  // first checkpoint leaves nothing on disk.
  auto guard = stitch_temp_output(write.env, write.folder);
  if (write.checkpoint) {
    if (auto checked = write.checkpoint(false); !checked) return std::unexpected(checked.error());
  }
  if (auto encoded = encode_edited_image(guard, image, write.format, write.quality, write.background); !encoded) {
    return std::unexpected(encoded.error());
  }
  if (write.checkpoint) {
    // The last point at which the caller can stop the job without an output: the next step makes
    // the file visible under its final name.
    if (auto checked = write.checkpoint(true); !checked) return std::unexpected(checked.error());
  }
  auto published =
      publish_numbered_output(write.env, write.folder, guard, *name, edited_format_extension(write.format));
  // The cause the publisher found follows its own code.
  if (!published) {
    const std::string& why = published.error();
    // Swaps the publisher's code for the caller's and keeps the detail behind it: with area
    // "image-crop", "image-stitch:output-path" plus a detail becomes "image-crop:publish-failed"
    // plus the same detail. An error with another beginning loses its text.
    return base::fail(area + ":publish-failed" +
                      (why.starts_with(kStitchOutputPath) ? why.substr(kStitchOutputPath.size()) : std::string()));
  }
  EditedImageOutput output{std::move(*published), 0, edited_format_label(write.format)};
  // "/out/a_2.png" gives "a_2.png". Without a slash, npos + 1 wraps to 0 and the whole text is the
  // leaf.
  const std::string leaf = output.output_path.substr(output.output_path.rfind('/') + 1);
  // The file is already published, so a failed size query is no error and leaves `bytes` at 0.
  if (auto info = write.folder.folder->file_info(leaf, os::Follow::No)) output.bytes = info->size;
  return output;
}

}  // namespace native_runtime::image
