/*
 * Converts a batch of pictures into one target format and publishes the results under free names.
 * prepare() takes one input from reading to encoded bytes, and OrderedWork runs it for several
 * inputs at a time. The loop in convert_images() takes the results in input order and does the
 * duplicate check, naming, writing and counting. The flags in Prepared tell the loop how far an
 * input got, which decides whether a stop request or an error is reported first. SVG has no codec
 * format of its own, so a target without a format stands for it throughout.
 */
#include "native_runtime/image/image_conversion.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "base/strings.h"
#include "image_codec/format.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/batch_pool.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/pixel_budget.h"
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

// Changes only the bytes a to z. Others, including those of multi-byte UTF-8 characters, stay as
// they are whatever the locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One input as the workers leave it for the batch: the checks' verdict and,
// for an input that passed them, the output's bytes or the message of a
// failed decode or encode.
struct Prepared {
  // The empty failure remains when the budget gives no lease and prepare() returns early.
  base::Result<InputImage> input = base::fail(std::string());
  bool abandoned = false;  // a stop request arrived after decoding
  // False beside a good input means that bytes holds the decoder's error. The strip-wise route
  // sets it even when it fails, because decoding and encoding are one step there.
  bool decoded = false;
  base::Result<std::vector<std::uint8_t>> bytes = base::fail(std::string());
  PixelBudget::Lease lease;
};

// Copies the document's text into a byte vector, so that SVG output shares the write and publish
// steps of the other formats.
base::Result<std::vector<std::uint8_t>> svg_bytes(const image_codec::DecodedImage& image) {
  auto document = svg_wrapped_image_document(image);
  if (!document) return base::fail(document.error());
  return std::vector<std::uint8_t>(document->begin(), document->end());
}

Prepared prepare(const ImageBatchHost& host, const std::string& path, const InputNames& names, std::size_t index,
                 const ConversionTarget& target, PixelBudget* budget) {
  Prepared prepared;
  auto read = read_input_image(host.env, path, names);
  if (budget) {
    // An input that failed its checks still calls acquire, with 0 pixels, before its error is
    // stored.
    auto lease = budget->acquire(index, read ? read->input.pixels : 0);
    if (!lease) return prepared;
    prepared.lease = std::move(*lease);
  }
  if (!read) {
    prepared.input = base::fail(read.error());
    return prepared;
  }
  prepared.input = read->input;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(read->bytes.data()),
                                            read->bytes.size());
  // JPEG and PNG to JPEG: decoded and encoded a strip at a time.
  const auto content =
      image_codec::choose_image_format(bytes, image_codec::image_format_from_extension(read->input.extension));
  // The format found from the bytes decides here, with the extension as a hint. If none can be
  // chosen, the code goes on to open_image_bytes().
  if (target.format == ImageFormat::Jpeg && content &&
      (*content == ImageFormat::Jpeg || *content == ImageFormat::Png)) {
    prepared.bytes = encode_input_as_jpeg(bytes, read->input.extension, kJpegOutputQuality);
    prepared.decoded = true;
    return prepared;
  }
  auto image = open_image_bytes(bytes, read->input.extension);
  if (!image) {
    // decoded stays false, which makes the loop report this error even if a stop request has
    // arrived.
    prepared.bytes = base::fail(image.error());
    return prepared;
  }
  prepared.decoded = true;
  // The picture is decoded but not yet encoded, so stopping here saves the encode.
  if (conversion_stop_requested()) {
    prepared.abandoned = true;
    return prepared;
  }
  prepared.bytes = target.format ? encode_image_file(*image, *target.format) : svg_bytes(*image);
  return prepared;
}

}  // namespace

// " jpeg " is trimmed and raised to "JPEG" and so gives the extension ".jpg", while "tiff" gives
// none.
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
  // Checked before the list, so an unknown format is reported even when no file was selected. The
  // message quotes the text as it came in, untrimmed.
  const auto target = conversion_target(target_format);
  if (!target) return base::fail("Unsupported target format: " + std::string(target_format));
  if (input_paths.empty()) return base::fail(std::string(kSelectAtLeastOne));
  if (input_paths.size() > kMaxBatchFiles) return base::fail(std::string(kTooManyFiles));
  auto folder = ensure_image_output_dir(host.env, output_dir);
  if (!folder) return base::fail(folder.error());

  ImageBatchResult result;
  result.output_dir = payload::display_path_string(folder->path);
  // Keyed by canonical path, so one file reached by two spellings is converted once. A path stays
  // in the set even if its conversion fails.
  std::set<std::string> seen;
  const std::size_t total = input_paths.size();

  std::vector<InputNames> names;
  names.reserve(total);
  // Complete before the workers start, because they refer to its elements while they run.
  for (const auto& path : input_paths) names.push_back(input_names(path));
  // Never more workers than files: 8 workers and 2 files give 2. Only a width above 1 creates the
  // budget.
  const std::size_t width = std::min(host.workers, total);
  std::optional<PixelBudget> budget;
  if (width > 1) budget.emplace(stitch_pixel_budget(host.env));
  PixelBudget* shared_budget = budget ? &*budget : nullptr;
  // Must come after the target, names and budget, so that it is destroyed before them: its
  // callbacks hold references to these.
  OrderedWork<Prepared> work(
      total, width, [&](std::size_t i) { return prepare(host, input_paths[i], names[i], i, *target, shared_budget); },
      [shared_budget] {
        if (shared_budget) shared_budget->stop();
      });

  for (std::size_t i = 0; i < total; ++i) {
    if (conversion_stop_requested()) break;
    const BatchFile file(host, result, names[i], i, total);
    const std::string& file_name = file.file_name();
    const std::string& stem = file.stem();

    Prepared prepared = work.take(i);
    auto& input = prepared.input;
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
    // Stands before the stop check, so a file that could not be decoded is counted as failed even
    // during a stop.
    if (!prepared.decoded) {
      file.fail(file_name + ": " + prepared.bytes.error());
      continue;
    }
    if (prepared.abandoned || conversion_stop_requested()) break;

    // The temporary file exists exactly when the write succeeded.
    base::Status written = base::ok();
    if (!prepared.bytes) {
      // An encoder's error is carried in `written` like a write error, so both are reported only
      // after the stop check below.
      written = base::fail(prepared.bytes.error());
    } else if (auto done = write_new_file(temporary, *prepared.bytes); !done) {
      // Only an SVG target puts kCannotWriteSvg before the reason. The byte count goes along for
      // with_output_fault() to use.
      written = base::fail(os::with_output_fault(
          target->format ? done.error() : std::string(kCannotWriteSvg) + done.error(), folder->path,
          prepared.bytes->size()));
    }
    // Polled before `written` is looked at, so a stop request hides a write error that came at the
    // same time.
    if (conversion_stop_requested()) {
      file.fail(std::nullopt);
      break;
    }
    if (!written) {
      file.fail(file_name + ": " + written.error());
      continue;
    }
    // Until this succeeds the picture exists only under its temporary name, and success_count
    // rises only afterwards.
    if (auto published = publish_image_output(temporary, final_name); !published) {
      file.fail(file_name + ": " + os::with_output_fault(published.error(), folder->path, prepared.bytes->size()));
      continue;
    }
    file.done();
    ++result.success_count;
  }
  return result;
}

}  // namespace native_runtime::image
