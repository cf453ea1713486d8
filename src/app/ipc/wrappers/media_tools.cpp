// Wrappers of the commands of the media tools:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/media_tools.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// With no keys the macro builds an empty array, which matches a body without parameters: nothing
// is read, no argument can fail, and the body runs at once. Both cancel commands are synchronous,
// while conversion, extraction and preview rendering run as tasks, so a cancel call need not wait
// for a task to be scheduled.
PLOVARIX_SYNC_COMMAND(cancel_convert)
PLOVARIX_SYNC_COMMAND(cancel_video_preview, "requestId")
PLOVARIX_ASYNC_COMMAND(convert_video_batch, "app", "inputPaths", "outputDir", "targetFormat")
PLOVARIX_ASYNC_COMMAND(extract_audio, "app", "inputPath", "outputDir", "targetFormat", "trackIndex")
PLOVARIX_ASYNC_COMMAND(extract_video_frame, "app", "inputPath", "outputDir", "timestampMs", "format")
PLOVARIX_ASYNC_COMMAND(extract_video_gif, "app", "inputPath", "outputDir", "startMs", "endMs", "frameRate", "width",
                       "quality")
PLOVARIX_ASYNC_COMMAND(probe_video, "inputPath")
PLOVARIX_ASYNC_COMMAND(render_video_preview_clip, "inputPath", "startMs", "endMs", "requestId")
PLOVARIX_ASYNC_COMMAND(render_video_preview_frame, "inputPath", "timestampMs", "requestId")
PLOVARIX_ASYNC_COMMAND(write_unique_file_binary, "env", "request")

}  // namespace app::ipc::wrappers
