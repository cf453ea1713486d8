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
#include "native_runtime/local_ocr/runtime/runtime.h"
#include "payload/json.h"
#include "payload/record.h"
#include "onnx_segmenter/export.h"
#include "onnx_segmenter/model_listing.h"
#include "onnx_segmenter/models.h"
#include "onnx_segmenter/segment.h"
#include "payload/shared_records.h"

namespace native_runtime::quick_screenshot {
class TextRecognition;
}
namespace os {
class Env;
}
namespace app::services {
struct DesktopServices;
class ToolServices;
}

namespace app::ipc::bodies {

using SegmentedImage = ::onnx_segmenter::ExportedImage;
using MattingModel = ::onnx_segmenter::MattingModelListing;
using SegmentImageResult = ::onnx_segmenter::SegmentResult;

// Managed states, created empty at start-up.
// The OCR state's early cancels age on the Env's monotonic clock.
std::shared_ptr<::native_runtime::local_ocr::runtime::OcrState> make_ocr_state(os::Env& env);
std::shared_ptr<::onnx_segmenter::MattingState> make_matting_state();

base::Status cancel_matting_model_download();
base::Status cancel_matting_segmentation(std::uint64_t request_id);
// Installing, removing and choosing a model are program-wide: only the main
// window may ask ("forbidden" for every other).
base::Status delete_matting_model(os::Env& env, const CallingWindow& window, const std::string& model_id);
base::Status discard_matting_preview(os::Env& env, const std::string& path);
base::Result<payload::ModelDownloadResult> download_matting_model(shell::AppHandle& app, const CallingWindow& window,
                                                                  const std::string& model_id,
                                                                  const std::optional<std::string>& source);
base::Result<SegmentedImage> export_segmented_image(::app::services::ToolServices& services,
                                                    const std::string& input_path, const std::string& output_dir,
                                                    const std::string& file_name, const Bytes& mask_bytes);
base::Result<std::vector<MattingModel>> list_matting_models(::app::services::ToolServices& services);
// The answer is the JSON text as the command made it (keys in its order).
base::Result<::native_runtime::local_ocr::runtime::OcrAnswer> local_ocr(
    shell::AppHandle& app, const CallingWindow& window, ::native_runtime::local_ocr::runtime::OcrState& state,
    const args::OcrRequest& request);
base::Result<SegmentImageResult> segment_image(::app::services::ToolServices& services,
                                               const std::string& input_path,
                                               const std::optional<std::string>& model_id,
                                               const std::optional<std::uint32_t>& preview_max_size,
                                               std::uint64_t request_id, const std::optional<bool>& force_cpu);
base::Status set_current_matting_model(os::Env& env, const CallingWindow& window, const std::string& model_id);

// Quick screenshot's text recognition: the OCR state's recognitions under the
// caller's label, cancelled by window.
std::unique_ptr<::native_runtime::quick_screenshot::TextRecognition> make_text_recognition(shell::AppHandle& app);
// The exit's stop of text recognition.
void install_vision_model_services(::app::services::DesktopServices& services);

}  // namespace app::ipc::bodies
