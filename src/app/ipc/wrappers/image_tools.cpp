// Wrappers of the commands of the image tools:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/image_tools.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// Cancel commands are synchronous, so they run at once on the calling thread instead of queueing
// as a task behind the work they concern. The encrypt, decrypt, hash and replaced-image commands
// take the same "operationId" key as cancel_tool_operation. The icon archive commands that
// finalize or discard take a "sessionId", as does the append command wrapped with the desktop
// services. write_pdf_to_image_page reads its whole upload through the single key "request", while
// the JSON form reads three separate keys. In the long lists, such as the crop rectangle,
// neighbouring keys can have equal types, so their order must be compared with the body's
// declaration by hand.
PLOVARIX_SYNC_COMMAND(cancel_pdf_to_image, "jobId")
PLOVARIX_SYNC_COMMAND(cancel_tool_operation, "operationId")
PLOVARIX_ASYNC_COMMAND(compress_image_batch, "app", "inputPaths", "outputDir", "quality")
PLOVARIX_ASYNC_COMMAND(convert_image_batch, "app", "inputPaths", "outputDir", "targetFormat")
PLOVARIX_SYNC_COMMAND(create_image_stitch_pdf_session, "services")
PLOVARIX_SYNC_COMMAND(create_pdf_to_image_session, "services")
PLOVARIX_ASYNC_COMMAND(crop_image, "app", "inputPath", "outputDir", "outputName", "cropX", "cropY", "cropWidth", "cropHeight",
                       "rotation", "flipHorizontal", "flipVertical", "format", "jpegQuality", "backgroundRgba")
PLOVARIX_ASYNC_COMMAND(decrypt_pvaes_file, "app", "inputPath", "outputDir", "password", "operationId")
PLOVARIX_SYNC_COMMAND(discard_icon_archive_write, "services", "sessionId")
PLOVARIX_SYNC_COMMAND(discard_image_stitch_pdf_session, "services", "sessionId")
PLOVARIX_SYNC_COMMAND(discard_pdf_to_image_session, "services", "sessionId")
PLOVARIX_ASYNC_COMMAND(encrypt_pvaes_file, "app", "inputPath", "outputDir", "password", "operationId")
PLOVARIX_ASYNC_COMMAND(export_pdf_to_images, "app", "request")
PLOVARIX_ASYNC_COMMAND(export_replaced_image, "app", "inputPath", "outputDir", "outputName", "sourceRgb", "targetRgb",
                       "threshold", "seedX", "seedY", "smart", "softness", "preserveLuminance", "format", "jpegQuality",
                       "operationId")
PLOVARIX_SYNC_COMMAND(finalize_icon_archive_write, "services", "sessionId")
PLOVARIX_ASYNC_COMMAND(hash_file, "app", "inputPath", "algorithms", "hmacKey", "operationId")
PLOVARIX_ASYNC_COMMAND(inspect_image_pdf_input, "services", "window", "path")
PLOVARIX_ASYNC_COMMAND(inspect_image_stitch_inputs, "app", "inputPaths")
PLOVARIX_ASYNC_COMMAND(open_image_pdf_result, "services", "window", "path")
PLOVARIX_SYNC_COMMAND(prepare_icon_source_image, "services", "path")
PLOVARIX_ASYNC_COMMAND(read_image_pdf_page, "services", "window", "path", "digest", "index", "maxWidth", "maxHeight")
PLOVARIX_SYNC_COMMAND(read_pdf_to_image_source, "services", "path")
PLOVARIX_ASYNC_COMMAND(stitch_images, "app", "inputPaths", "outputDir", "outputName", "mode", "reference", "spacingPx",
                       "scalePercent", "format", "jpegQuality", "backgroundRgba", "jobId")
PLOVARIX_SYNC_COMMAND(write_image_stitch_pdf_page, "services", "sessionId", "pageNumber", "bytes")
PLOVARIX_SYNC_COMMAND(write_pdf_to_image_page, "services", "request")
PLOVARIX_SYNC_COMMAND(write_pdf_to_image_page_json, "services", "sessionId", "fileName", "bytes")

}  // namespace app::ipc::wrappers
