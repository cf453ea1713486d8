#pragma once
// Bodies of the commands of the local vision models (text recognition, background matting). The command wrappers read
// the arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"
#include "onnx_segmenter/model_listing.h"
#include "payload/shared_records.h"

namespace native_runtime::local_ocr::runtime {
struct OcrState;
}
namespace onnx_segmenter {
struct MattingState;
}

namespace app::ipc::bodies {

struct SegmentedImage {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using MattingModel = ::onnx_segmenter::MattingModelListing;

struct SegmentImageResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string model_id;
  std::string execution_provider;
  bool used_cpu_fallback = false;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::local_ocr::runtime::OcrState> make_ocr_state();
std::shared_ptr<::onnx_segmenter::MattingState> make_matting_state();

base::Status cancel_matting_model_download();
base::Status cancel_matting_segmentation(std::uint64_t request_id);
base::Status delete_matting_model(const std::string& model_id);
base::Status discard_matting_preview(const std::string& path);
base::Result<payload::ModelDownloadResult> download_matting_model(shell::AppHandle& app, const std::string& model_id,
                                                                  const std::optional<std::string>& source);
base::Result<SegmentedImage> export_segmented_image(const std::string& input_path, const std::string& output_dir,
                                                    const std::string& file_name, const Bytes& mask_bytes);
base::Result<std::vector<MattingModel>> list_matting_models();
base::Result<payload::Json> local_ocr(shell::AppHandle& app, const CallingWindow& window,
                                      ::native_runtime::local_ocr::runtime::OcrState& state,
                                      const args::OcrRequest& request);
base::Result<SegmentImageResult> segment_image(const std::string& input_path,
                                               const std::optional<std::string>& model_id,
                                               const std::optional<std::uint32_t>& preview_max_size,
                                               std::uint64_t request_id, const std::optional<bool>& force_cpu);
base::Status set_current_matting_model(const std::string& model_id);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::SegmentedImage> {
  static constexpr std::string_view name = "SegmentedImage";
  static constexpr auto fields = std::tuple{payload::field("path", &app::ipc::bodies::SegmentedImage::path),
                                            payload::field("width", &app::ipc::bodies::SegmentedImage::width),
                                            payload::field("height", &app::ipc::bodies::SegmentedImage::height)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::SegmentImageResult> {
  static constexpr std::string_view name = "SegmentImageResult";
  static constexpr auto fields =
      std::tuple{payload::field("path", &app::ipc::bodies::SegmentImageResult::path),
                 payload::field("width", &app::ipc::bodies::SegmentImageResult::width),
                 payload::field("height", &app::ipc::bodies::SegmentImageResult::height),
                 payload::field("model_id", &app::ipc::bodies::SegmentImageResult::model_id),
                 payload::field("execution_provider", &app::ipc::bodies::SegmentImageResult::execution_provider),
                 payload::field("used_cpu_fallback", &app::ipc::bodies::SegmentImageResult::used_cpu_fallback),
                 payload::field("source_width", &app::ipc::bodies::SegmentImageResult::source_width),
                 payload::field("source_height", &app::ipc::bodies::SegmentImageResult::source_height)};
};
