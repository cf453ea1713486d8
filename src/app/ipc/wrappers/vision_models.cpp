// Wrappers of the commands of the local vision models (text recognition, background matting):
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/vision_models.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_SYNC_COMMAND(cancel_matting_model_download)
PLOVARIX_SYNC_COMMAND(cancel_matting_segmentation, "requestId")
PLOVARIX_SYNC_COMMAND(delete_matting_model, "modelId")
PLOVARIX_SYNC_COMMAND(discard_matting_preview, "path")
PLOVARIX_ASYNC_COMMAND(download_matting_model, "app", "modelId", "source")
PLOVARIX_ASYNC_COMMAND(export_segmented_image, "inputPath", "outputDir", "fileName", "maskBytes")
PLOVARIX_SYNC_COMMAND(list_matting_models)
PLOVARIX_ASYNC_COMMAND(local_ocr, "app", "window", "state", "request")
PLOVARIX_ASYNC_COMMAND(segment_image, "inputPath", "modelId", "previewMaxSize", "requestId", "forceCpu")
PLOVARIX_SYNC_COMMAND(set_current_matting_model, "modelId")

}  // namespace app::ipc::wrappers
