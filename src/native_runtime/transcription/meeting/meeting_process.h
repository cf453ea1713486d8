#pragma once
// A meeting job's outside programs (ffmpeg, then whisper-cli) run under the
// job's watch: every 40 ms the runner asks whether the job was cancelled and
// whether the program has run too long, and ends the program alone when
// either holds. Two readers drain both output pipes all along but keep only
// the first 512 KiB of each, so hours of engine output neither stall the
// program nor fill memory. The program's id is not put in the program-wide
// child slot: the job ends its child itself.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/transcription/media/transcription_steps.h"
#include "os/fd.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::meeting {

class MeetingTranscriptionJob;

inline constexpr std::string_view kTimeout = "meeting:timeout";

inline constexpr std::size_t kCapturedOutputBytes = 524288;
inline constexpr std::size_t kOutputReadBytes = 8192;

struct MeetingProcessLimits {
  // A program that has run this many whole seconds is ended.
  std::chrono::seconds child_time_limit{7201};
  std::chrono::milliseconds poll_interval{40};
};

// Reads the pipe to its end in 8 KiB reads, keeping the first 512 KiB; a
// read error ends the reading with what was gathered.
std::string read_child_output_capped(os::UniqueFd pipe);

// Runs the program with no input and both outputs piped. kCancelled when the
// job was cancelled before the start, while it ran or as it ended;
// kTimeout at the time limit; kEngineFailed when it cannot be started or
// its state cannot be asked.
base::Result<media::ProcessOutput> run_meeting_job_process(os::Env& env, const MeetingTranscriptionJob& job,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           const MeetingProcessLimits& limits = {});

}  // namespace native_runtime::transcription::meeting
