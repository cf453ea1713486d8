/*
 * Reports the progress of one batch input and builds temporary output names. Constructing a
 * BatchFile announces the start, after which the caller ends it with done or fail; both write
 * through references to the host and result, which must outlive the object.
 */
#include "native_runtime/image/batch_host.h"

#include <unistd.h>

#include "native_runtime/image/outputs/path_names.h"

namespace native_runtime::image {

BatchFile::BatchFile(const ImageBatchHost& host, core::conversion::ImageBatchResult& result, const InputNames& names,
                     std::size_t index, std::size_t total)
    : host_(host),
      result_(result),
      file_name_(names.file_name),
      stem_(names.stem),
      index_(index),
      total_(total) {
  emit(core::conversion::kStatusConverting);
}

void BatchFile::done() const { emit(core::conversion::kStatusDone); }

void BatchFile::fail(std::optional<std::string> message) const {
  if (message) result_.errors.push_back(std::move(*message));
  emit(core::conversion::kStatusError);
  // Counted even without a message, so fail_count can exceed the number of errors.
  ++result_.fail_count;
}

void BatchFile::emit(std::string_view status) const {
  const double progress = status == core::conversion::kStatusConverting ? 0.0 : 1.0;
  // Indexes count from 0 but events from 1: index 2 of 5 is reported as 3.
  core::conversion::emit_convert_progress(
      host_.emit, core::conversion::ConvertProgress{file_name_, index_ + 1, total_, progress, std::string(status)});
}

// The index separates inputs that share a stem, the process id separates concurrent processes: tag
// "compress-", pid 41 and index 2 end in "compress-41-2.tmp".
std::string batch_temporary_name(std::string_view stem, std::string_view tag, std::size_t index) {
  return "." + std::string(stem) + "-plovarix-" + std::string(tag) + std::to_string(::getpid()) + "-" +
         std::to_string(index) + ".tmp";
}

}  // namespace native_runtime::image
