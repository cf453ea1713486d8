#pragma once
// What frame extraction and GIF export share: the "phase"/"progress" event,
// and the run of their one ffmpeg child into the work file with the checks
// of its outcome.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/core/conversion/convert_progress.h"

namespace os {
class Env;
}

namespace native_runtime::media {
struct MediaWorkFile;
}

namespace native_runtime::media::frames {

// One event of `name` with {"phase","progress"} (sorted keys); a failure to
// send is ignored.
void emit_phase_progress(const core::conversion::EmitEvent& emit, std::string_view name, std::string_view phase,
                         double progress);

enum class FrameRunEnd {
  Produced,       // exit code 0 and a non-empty regular work file
  NotStarted,     // ffmpeg could not be started
  WaitFailed,     // its end was not seen (the work file stays)
  Cancelled,      // the cancel request was up once it ended (the work file is gone)
  Failed,         // a non-zero exit or no usable file (the work file is gone)
  Refused,        // ffmpeg refused the input's content (the work file is gone)
  Unreadable,     // the work file's metadata could not be read (still held)
};

struct FrameRun {
  FrameRunEnd end = FrameRunEnd::Failed;
  std::uint64_t size = 0;  // of the produced file
  // Why the output could not be written, when ffmpeg's report says
  // (os::output_fault_detail), for the caller to add to its code.
  std::string fault;
};

// Runs ffmpeg with `args` (standard input null, both outputs drained and
// dropped) as the tracked conversion child, and judges the work file.
FrameRun run_frame_ffmpeg(const os::Env& env, const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                          MediaWorkFile& work);

}  // namespace native_runtime::media::frames
