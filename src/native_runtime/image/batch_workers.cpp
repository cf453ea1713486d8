/*
 * Wraps the compression and conversion batches so that both run under the shared conversion guard.
 * Each function follows the same path: it sizes the pool from the number of inputs, moves its
 * arguments into a closure and hands that closure to run_guarded_conversion, together with the
 * busy message and the failure text of its own batch.
 */
#include "native_runtime/image/batch_workers.h"

#include <utility>

#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/image/batch_pool.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"

namespace native_runtime::image {

using core::conversion::ImageBatchResult;

base::Result<ImageBatchResult> run_image_compression_worker(base::Runtime& runtime, ImageBatchHost host,
                                                            std::vector<std::string> input_paths,
                                                            std::string output_dir, std::string quality) {
  // Has to come before the closure is built: its captures move both host and input_paths, so a
  // later count would read a moved-from vector and the batch would not see the width.
  host.workers = batch_pool_width(input_paths.size());
  return core::conversion::run_guarded_conversion<ImageBatchResult>(
      runtime, core::conversion::kConversionBusy, kCompressionWorkerFailed,
      [host = std::move(host), paths = std::move(input_paths), output_dir = std::move(output_dir),
       quality = std::move(quality)] { return compress_images(host, paths, output_dir, quality); });
}

base::Result<ImageBatchResult> run_image_conversion_worker(base::Runtime& runtime, ImageBatchHost host,
                                                           std::vector<std::string> input_paths,
                                                           std::string output_dir, std::string target_format) {
  host.workers = batch_pool_width(input_paths.size());
  return core::conversion::run_guarded_conversion<ImageBatchResult>(
      runtime, core::conversion::kConversionBusy, kConversionWorkerFailed,
      [host = std::move(host), paths = std::move(input_paths), output_dir = std::move(output_dir),
       target = std::move(target_format)] { return convert_images(host, paths, output_dir, target); });
}

}  // namespace native_runtime::image
