// Bodies of text recognition and background matting, and their managed states, created empty.
#include "app/ipc/bodies/vision_models.h"

PLOVARIX_NOT_BUILT_YET("cancel_matting_model_download", "cancel_matting_segmentation", "delete_matting_model",
                       "discard_matting_preview", "download_matting_model", "export_segmented_image",
                       "list_matting_models", "local_ocr", "segment_image", "set_current_matting_model")

namespace native_runtime::local_ocr::runtime {
// Stand-in until its service lands.
struct OcrState {};
}  // namespace native_runtime::local_ocr::runtime

namespace onnx_segmenter {
// Stand-in until its service lands.
struct MattingState {};
}  // namespace onnx_segmenter

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::local_ocr::runtime::OcrState> make_ocr_state() {
  return std::make_shared<::native_runtime::local_ocr::runtime::OcrState>();
}

std::shared_ptr<::onnx_segmenter::MattingState> make_matting_state() {
  return std::make_shared<::onnx_segmenter::MattingState>();
}

base::Status cancel_matting_model_download() { return not_built("cancel_matting_model_download"); }

base::Status cancel_matting_segmentation(std::uint64_t) { return not_built("cancel_matting_segmentation"); }

base::Status delete_matting_model(const std::string&) { return not_built("delete_matting_model"); }

base::Status discard_matting_preview(const std::string&) { return not_built("discard_matting_preview"); }

base::Result<payload::ModelDownloadResult> download_matting_model(shell::AppHandle&, const std::string&,
                                                                  const std::optional<std::string>&) {
  return not_built("download_matting_model");
}

base::Result<SegmentedImage> export_segmented_image(const std::string&, const std::string&, const std::string&,
                                                    const Bytes&) {
  return not_built("export_segmented_image");
}

base::Result<std::vector<MattingModel>> list_matting_models() { return not_built("list_matting_models"); }

base::Result<payload::Json> local_ocr(shell::AppHandle&, const CallingWindow&,
                                      ::native_runtime::local_ocr::runtime::OcrState&, const args::OcrRequest&) {
  return not_built("local_ocr");
}

base::Result<SegmentImageResult> segment_image(const std::string&, const std::optional<std::string>&,
                                               const std::optional<std::uint32_t>&, std::uint64_t,
                                               const std::optional<bool>&) {
  return not_built("segment_image");
}

base::Status set_current_matting_model(const std::string&) { return not_built("set_current_matting_model"); }

}  // namespace app::ipc::bodies
