#include "native_runtime/image/batch_host.h"

#include <unistd.h>

namespace native_runtime::image {

void emit_file_progress(const ImageBatchHost& host, const std::string& file_name, std::size_t index,
                        std::size_t total, std::string_view status) {
  const bool starting = status == core::conversion::kStatusConverting;
  core::conversion::emit_convert_progress(
      host.emit, core::conversion::ConvertProgress{file_name, index + 1, total, starting ? 0.0 : 1.0,
                                                   std::string(status)});
}

std::filesystem::path batch_temporary_path(const std::filesystem::path& folder, std::string_view stem,
                                           std::string_view tag, std::size_t index) {
  return folder / ("." + std::string(stem) + "-plovarix-" + std::string(tag) + std::to_string(::getpid()) + "-" +
                   std::to_string(index) + ".tmp");
}

}  // namespace native_runtime::image
