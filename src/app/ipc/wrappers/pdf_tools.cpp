// Wrappers of the commands of the PDF and audio tools:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/pdf_tools.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// Ties each PDF and audio command to the argument keys it is read with, and holds no logic of its
// own. The compression and PDF-to-Word writes share one shape: begin, append with an offset beside
// the bytes, then finalize or discard, where each call after begin carries the sessionId. The Word
// calls also take the window, which the compression calls do not, so the two key lists cannot be
// swapped.
PLOVARIX_ASYNC_COMMAND(append_pdf_compress_chunk, "sessionId", "offset", "bytes")
PLOVARIX_ASYNC_COMMAND(append_pdf_to_word_chunk, "window", "sessionId", "offset", "bytes")
PLOVARIX_ASYNC_COMMAND(begin_pdf_compress_write, "inputPath", "directory", "expectedBytes", "targetBytes")
PLOVARIX_ASYNC_COMMAND(begin_pdf_to_word_write, "window", "directory", "fileName", "expectedBytes")
PLOVARIX_ASYNC_COMMAND(compress_pdf, "inputPath", "level", "targetSizeMb", "outputDir", "targetBytes")
PLOVARIX_ASYNC_COMMAND(convert_audio_batch, "app", "inputPaths", "outputDir", "targetFormat", "quality")
PLOVARIX_ASYNC_COMMAND(decrypt_pdf, "inputPath", "password", "outputDir")
PLOVARIX_SYNC_COMMAND(discard_pdf_compress_write, "sessionId")
PLOVARIX_SYNC_COMMAND(discard_pdf_to_word_write, "window", "sessionId")
PLOVARIX_ASYNC_COMMAND(encrypt_pdf, "inputPath", "password", "permissions", "outputDir")
PLOVARIX_ASYNC_COMMAND(finalize_pdf_compress_write, "sessionId")
PLOVARIX_ASYNC_COMMAND(finalize_pdf_enhance_write, "sessionId")
PLOVARIX_ASYNC_COMMAND(finalize_pdf_to_word_write, "window", "sessionId")
PLOVARIX_ASYNC_COMMAND(open_pdf_to_word_result, "window", "path")
PLOVARIX_ASYNC_COMMAND(trim_audio, "inputPath", "outputDir", "startTime", "endTime")

}  // namespace app::ipc::wrappers
