/*
 * Makes smaller copies of a batch of pictures, each in its own format. prepare() does the reading,
 * checking and encoding for one input, and OrderedWork runs it for several inputs at a time. The
 * loop in compress_images() takes the results in input order and alone handles duplicates, output
 * names, writing and totals, so none of these need a lock. Prepared carries one input from the
 * first side to the second, together with its lease on the pixel budget. A stop request ends the
 * loop, and the result then covers the files before it.
 */
#include "native_runtime/image/image_compression.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "image_codec/jpeg.h"
#include "image_codec/png_optimiser.h"
#include "image_codec/webp.h"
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
namespace codec = image_codec;
using core::conversion::conversion_stop_requested;
using core::conversion::ImageBatchResult;

enum class Treatment { Png, Jpeg, Webp, Refused };

// Expects the lower-case extension that passed the input checks. Those also accept "bmp" and
// "gif", which end up as Refused here and get their own message in compress_images().
Treatment treatment_of(std::string_view extension) {
  if (extension == "png") return Treatment::Png;
  if (extension == "jpg" || extension == "jpeg") return Treatment::Jpeg;
  if (extension == "webp") return Treatment::Webp;
  return Treatment::Refused;
}

// A ".jpeg" source gets a ".jpg" copy. Refused would fall into the default, but compress_images()
// skips such files before it asks for an extension.
std::string_view output_extension(Treatment treatment) {
  switch (treatment) {
    case Treatment::Png: return ".png";
    case Treatment::Jpeg: return ".jpg";
    default: return ".webp";
  }
}

// The bytes of the copy, or the message M of an encoding failure; none when
// a stop request arrived meanwhile.
struct Produced {
  // Must be looked at before bytes: after a stop request bytes may hold a finished copy, an error
  // or nothing of use.
  bool abandoned = false;
  base::Result<std::vector<std::uint8_t>> bytes;
};

// PNG and JPEG work straight from the stored bytes, while WebP is decoded into a full picture
// first and then encoded. The caller keeps `stored` alive, because the span below only points into
// it.
Produced produce(const ImageBatchHost& host, Treatment treatment, const std::string& stored,
                 std::string_view extension, int jpeg_quality) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  if (treatment == Treatment::Png) {
    codec::PngOptimiseOptions options;
    options.time_limit_ms = kPngOptimiseTimeLimitMs;
    options.now_ms = [&env = host.env] { return env.monotonic_millis(); };
    auto optimised = codec::optimise_png(bytes, options);
    // The braces evaluate from left to right, after the optimiser has returned, so a stop request
    // that came during its run marks the copy as abandoned.
    return {conversion_stop_requested(), std::move(optimised)};
  }
  if (treatment == Treatment::Jpeg) {
    auto encoded = encode_input_as_jpeg(bytes, extension, jpeg_quality);
    return {conversion_stop_requested(), std::move(encoded)};
  }
  auto image = open_image_bytes(bytes, extension);
  if (!image) return {false, base::fail(image.error())};
  // Decoding and encoding are separate calls here, so a stop request between them saves the whole
  // encode.
  if (conversion_stop_requested()) return {true, {}};
  return {false, codec::encode_webp_lossless(*image)};
}

// What the workers find out about one input before the batch handles it:
// its names, the checks' verdict and, for an input that passed them, its copy.
struct Prepared {
  // Starts as a failure with an empty text, and stays so when prepare() gets no lease from the
  // budget.
  base::Result<InputImage> input = base::fail(std::string());
  Treatment treatment = Treatment::Refused;
  Produced produced;
  // Travels with the result, so it is held until the batch loop has finished with this file and
  // not just until the encode ends.
  PixelBudget::Lease lease;
};

Prepared prepare(const ImageBatchHost& host, const std::string& path, const InputNames& names, std::size_t index,
                 int jpeg_quality, PixelBudget* budget) {
  Prepared prepared;
  // The read comes before the lease because the pixel count to ask for is known only from the
  // file's header.
  auto read = read_input_image(host.env, path, names);
  std::uint64_t pixels = 0;
  if (read) {
    prepared.treatment = treatment_of(read->input.extension);
    // A refused format is never decoded, so it asks for 0 pixels, as does an input that failed its
    // checks.
    if (prepared.treatment != Treatment::Refused) pixels = read->input.pixels;
  }
  if (budget) {
    // Called for failed and refused inputs too, so with a budget in use no index is left out. The
    // error of a failed read is stored only afterwards.
    auto lease = budget->acquire(index, pixels);
    if (!lease) return prepared;
    prepared.lease = std::move(*lease);
  }
  if (!read) {
    prepared.input = base::fail(read.error());
    return prepared;
  }
  // Copied and not moved, because read->input.extension is needed again for produce().
  prepared.input = read->input;
  if (prepared.treatment == Treatment::Refused) return prepared;
  if (conversion_stop_requested()) {
    prepared.produced.abandoned = true;
    return prepared;
  }
  prepared.produced = produce(host, prepared.treatment, read->bytes, read->input.extension, jpeg_quality);
  return prepared;
}

}  // namespace

// The match is exact, so "High" or an empty text gives none, which compress_images() turns into
// kUnsupportedQuality.
std::optional<int> jpeg_quality_for_level(std::string_view quality) {
  if (quality == "low") return 35;
  if (quality == "medium") return 65;
  if (quality == "high") return 90;
  return std::nullopt;
}

// The list and the level are checked before the output folder, so a bad request fails without
// touching the disk.
base::Result<ImageBatchResult> compress_images(const ImageBatchHost& host, const std::vector<std::string>& input_paths,
                                               std::string_view output_dir, std::string_view quality) {
  if (input_paths.empty()) return base::fail(std::string(kSelectAtLeastOne));
  if (input_paths.size() > kMaxBatchFiles) return base::fail(std::string(kTooManyFiles));
  const auto jpeg_quality = jpeg_quality_for_level(quality);
  if (!jpeg_quality) return base::fail(std::string(kUnsupportedQuality));
  auto folder = ensure_image_output_dir(host.env, output_dir);
  if (!folder) return base::fail(folder.error());

  ImageBatchResult result;
  result.output_dir = payload::display_path_string(folder->path);
  std::uint64_t source_total = 0;
  std::uint64_t compressed_total = 0;
  // Holds canonical paths, so two spellings of one file count as duplicates. The first in input
  // order wins, even if its compression fails later.
  std::set<std::string> seen;
  const std::size_t total = input_paths.size();

  std::vector<InputNames> names;
  names.reserve(total);
  // Filled completely before the workers start, since they read names[i] by reference while the
  // loop runs.
  for (const auto& path : input_paths) names.push_back(input_names(path));
  // With 8 workers and 3 files the width is 3. A width of 1 needs no budget, and the pointer
  // passed to prepare() is then null.
  const std::size_t width = std::min(host.workers, total);
  std::optional<PixelBudget> budget;
  if (width > 1) budget.emplace(stitch_pixel_budget(host.env));
  PixelBudget* shared_budget = budget ? &*budget : nullptr;
  // Declared after the names and the budget, so it is destroyed before the things its callbacks
  // refer to.
  OrderedWork<Prepared> work(
      total, width,
      [&](std::size_t i) { return prepare(host, input_paths[i], names[i], i, *jpeg_quality, shared_budget); },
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
    const Treatment treatment = prepared.treatment;
    // Comes before the duplicate check, so a GIF listed twice gets this message both times.
    if (treatment == Treatment::Refused) {
      file.fail(names[i].display_name + " cannot be compressed safely while preserving its format");
      continue;
    }
    if (!seen.insert(input->path.native()).second) {
      file.fail("Duplicate image file: " + file_name);
      continue;
    }
    const std::string final_name = unique_output_name(*folder->folder, stem, output_extension(treatment));
    // The copy is written under a temporary name and reaches final_name only through
    // publish_image_output(), once its size has been compared.
    os::StagedFile temporary(folder->folder, batch_temporary_name(stem, "compress-", i));
    if (conversion_stop_requested()) break;

    std::optional<std::string> failure;
    {
      Produced& produced = prepared.produced;
      if (produced.abandoned) break;
      if (!produced.bytes) {
        failure = produced.bytes.error();
      } else if (auto done = write_new_file(temporary, *produced.bytes); !done) {
        failure = os::with_output_fault(done.error(), folder->path, produced.bytes->size());
      }
    }

    std::uint64_t source_size = 0;
    std::uint64_t new_size = 0;
    if (!failure) {
      // Both sizes are taken from the files on disk, and the comparison below decides on them.
      auto source_info = host.env.file_info(input->path);
      auto copy_info = folder->folder->file_info(temporary.name(), os::Follow::No);
      if (!source_info) {
        failure = source_info.error().text();
      } else if (!copy_info) {
        failure = copy_info.error().text();
      } else if (copy_info->size == 0) {
        // Without this case an empty copy would count as smaller than its source and be published.
        failure = std::string(kEmptyEncoderOutput);
      } else {
        source_size = source_info->size;
        new_size = copy_info->size;
      }
    }
    // Polled before the failure is reported, so a file interrupted by a stop request leaves no
    // message.
    if (conversion_stop_requested()) break;
    if (failure) {
      file.fail(file_name + ": " + *failure);
      continue;
    }
    // A copy of equal size is not published either. Such a file still ends with file.done() but
    // does not raise success_count.
    if (new_size < source_size) {
      if (auto published = publish_image_output(temporary, final_name); !published) {
        file.fail(file_name + ": " + os::with_output_fault(published.error(), folder->path, new_size));
        continue;
      }
      ++result.success_count;
    }
    source_total += source_size;
    // A copy that was not kept counts at its source's size. A 1000-byte source with a 1200-byte
    // copy adds 1000 to both totals, and with a 400-byte copy it adds 1000 and 400.
    compressed_total += std::min(new_size, source_size);
    file.done();
  }
  result.original_size = source_total;
  result.compressed_size = compressed_total;
  return result;
}

}  // namespace native_runtime::image
