#pragma once
// What the two image batches work with, and the pieces they share: the
// environment (clock and small file operations), the event emitter, the
// "convert-progress" of one file, and the hidden temporary name of an output.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "native_runtime/core/conversion/convert_progress.h"

namespace os {
class Env;
}

namespace native_runtime::image {

struct ImageBatchHost {
  os::Env& env;
  core::conversion::EmitEvent emit;
};

// "convert-progress" for input `index` (from 0) of `total`.
void emit_file_progress(const ImageBatchHost& host, const std::string& file_name, std::size_t index,
                        std::size_t total, std::string_view status);

// folder/.{stem}-plovarix-{tag}{pid}-{index}.tmp, with `tag` "" or "compress-".
std::filesystem::path batch_temporary_path(const std::filesystem::path& folder, std::string_view stem,
                                           std::string_view tag, std::size_t index);

}  // namespace native_runtime::image
