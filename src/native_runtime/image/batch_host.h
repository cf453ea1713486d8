#pragma once
// What the two image batches work with, and the pieces they share: the
// environment (clock and small file operations), the event emitter, one
// input's names, events and failure, and the hidden temporary name of an
// output.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/outputs/path_names.h"

namespace os {
class Env;
}

namespace native_runtime::image {

struct ImageBatchHost {
  os::Env& env;
  core::conversion::EmitEvent emit;
  // Files worked on at once; 1 works each file on the calling thread when
  // the batch reaches it, so hooks in `env` see one file after another.
  std::size_t workers = 1;
};

// One input of a batch as the loop handles it: its names, its events, and
// its entry in the result when it fails. Starting emits "converting".
class BatchFile {
 public:
  BatchFile(const ImageBatchHost& host, core::conversion::ImageBatchResult& result, const InputNames& names,
            std::size_t index, std::size_t total);

  const std::string& file_name() const { return file_name_; }
  const std::string& stem() const { return stem_; }

  // "done", progress 1.0.
  void done() const;
  // Counted as failed with an "error" event; the message (if any) joins the errors.
  void fail(std::optional<std::string> message) const;

 private:
  void emit(std::string_view status) const;
  const ImageBatchHost& host_;
  core::conversion::ImageBatchResult& result_;
  std::string file_name_;
  std::string stem_;
  std::size_t index_;
  std::size_t total_;
};

// .{stem}-plovarix-{tag}{pid}-{index}.tmp, with `tag` "" or "compress-".
std::string batch_temporary_name(std::string_view stem, std::string_view tag, std::size_t index);

}  // namespace native_runtime::image
