// Wrappers of the commands of office conversion:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/office_conversion.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// This cancel command and convert_word_to_pdf both take "jobId", and only the conversion runs as a
// task. The Excel and PowerPoint conversions have no such key. Adding a parameter to a body
// requires its key at the same position here, otherwise the arity check stops the build.
PLOVARIX_SYNC_COMMAND(cancel_word_to_pdf, "jobId")
PLOVARIX_ASYNC_COMMAND(convert_excel_to_pdf, "app", "inputPaths", "outputDir", "options")
PLOVARIX_ASYNC_COMMAND(convert_ppt_to_pdf, "inputPath", "outputDir", "outputName", "temporary")
PLOVARIX_ASYNC_COMMAND(convert_word_to_pdf, "app", "inputPaths", "archiveInputs", "refreshFields", "watermark",
                       "encryption", "expectedHashes", "outputDir", "jobId")
PLOVARIX_SYNC_COMMAND(discard_ppt_to_image_preview, "outputDir", "outputPath", "manifestPath")
PLOVARIX_ASYNC_COMMAND(inspect_word_history, "items")
PLOVARIX_ASYNC_COMMAND(inspect_word_zip, "path")
PLOVARIX_ASYNC_COMMAND(open_path, "app", "path")
PLOVARIX_ASYNC_COMMAND(reveal_in_folder, "app", "path")

}  // namespace app::ipc::wrappers
