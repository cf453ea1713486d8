#pragma once
// The image batch workers: each takes the program-wide conversion guard,
// runs its batch on the runtime's blocking pool and answers once the batch
// has ended and the guard is released. While another conversion runs they
// refuse at once with "Another file conversion is already in progress",
// before any check of their own inputs. The files of a batch are worked on
// by a pool as wide as the machine has cores.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/batch_host.h"

namespace base {
class Runtime;
}

namespace native_runtime::image {

inline constexpr std::string_view kCompressionWorkerFailed = "Image compression worker failed: ";
inline constexpr std::string_view kConversionWorkerFailed = "Image conversion worker failed: ";

base::Result<core::conversion::ImageBatchResult> run_image_compression_worker(base::Runtime& runtime,
                                                                              ImageBatchHost host,
                                                                              std::vector<std::string> input_paths,
                                                                              std::string output_dir,
                                                                              std::string quality);

base::Result<core::conversion::ImageBatchResult> run_image_conversion_worker(base::Runtime& runtime,
                                                                             ImageBatchHost host,
                                                                             std::vector<std::string> input_paths,
                                                                             std::string output_dir,
                                                                             std::string target_format);

}  // namespace native_runtime::image
