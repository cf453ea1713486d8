#pragma once
// One conversion run of ffmpeg from its start to its end, as the guarded
// media and audio commands drive it: started with the input's canonical path
// and a work file, followed through its "-progress pipe:1" lines, its
// standard error kept for the failure text, its id known to cancel_convert
// while it runs, and its work file published under the first free name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/media/duration_probe.h"
#include "os/process.h"

namespace os {
class Env;
class StagedFile;
}  // namespace os

namespace native_runtime::media {

// Each read takes at most this much from a pipe.
inline constexpr std::size_t kFfmpegPipeRead = 8192;
inline constexpr std::size_t kFfmpegMessageCharacters = 480;
// Published names tried: the plain one, then _1 to _9999.
inline constexpr unsigned kLastPublishCandidate = 9999;

// How a guarded conversion lets cancel_convert reach its children. `started`
// gets a child's id right after its start, `ended` once it has ended and
// before it is reaped, so a recorded id never outlives its process.
struct ChildTracking {
  std::function<void(std::uint32_t)> started;
  std::function<void(std::uint32_t)> ended;
};

// As the tracked conversion child (the audio commands): recorded at the
// start, cleared at the end while it still holds this id.
ChildTracking track_as_conversion_child();
// In the video child registry (the video batch's children).
ChildTracking register_as_video_child();
// Both end a child at once when the cancel request came before the record,
// which no cancel_convert could have found.

// ffmpeg's standard output cut into lines at line feeds, a carriage return
// before one dropped; each line goes to `on_line`. The first line that is
// not UTF-8 ends what is handed on (the rest is still read, so ffmpeg never
// blocks on a full pipe). A last line without a line feed counts at the end.
class ProgressLineReader {
 public:
  explicit ProgressLineReader(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void hand_on(std::string_view line, bool ended);
  std::function<void(std::string_view)> on_line_;
  std::string partial_;
  bool stopped_ = false;
};

struct FfmpegRunEnd {
  std::optional<os::ExitStatus> status;  // none: waiting for the child failed
  std::string stderr_text;               // invalid UTF-8 replaced; empty when waiting failed
  bool succeeded() const { return status && status->success(); }
};

// ffmpeg with `args`, standard input from the null device, both outputs
// piped, the Env's variables; the system's text when it cannot start.
base::Result<os::Child> start_ffmpeg(const os::Env& env, const std::filesystem::path& ffmpeg,
                                     std::vector<std::string> args);

// Waits for a child of start_ffmpeg to end while draining both pipes through
// 8 KiB reads: standard output lines go to `on_progress_line` (discarded
// when it is empty), standard error is collected. `tracking.ended` is told
// before the child is reaped. No time limit.
FfmpegRunEnd run_ffmpeg_to_end(os::Child& child, const std::function<void(std::string_view)>& on_progress_line,
                               const ChildTracking& tracking);

// ffmpeg's time `seconds` as one batch file's share done: seconds / duration
// held to 0..0.99 (1 is for the "done" event), 0 without a duration.
double batch_file_progress(double seconds, double duration);

// The reader of a batch file's progress lines: one "convert-progress" event
// with status "converting" for every line that carries a time; not
// throttled.
std::function<void(std::string_view)> converting_events(const core::conversion::EmitEvent& emit,
                                                        std::string file_name, std::uint64_t current,
                                                        std::uint64_t total, double duration);

// The duration probe of `input` with its child tracked the same way.
MediaProbe probe_duration_tracked(const os::Env& env, const std::filesystem::path& ffmpeg, const FfmpegInput& input,
                                  const ChildTracking& tracking);

// ffmpeg's last standard-error line that is not blank, trimmed and cut to
// 480 characters; `fallback` when every line is blank.
std::string last_ffmpeg_message(std::string_view stderr_text, std::string_view fallback);

// Publishes a finished work file by a hard link under the first free of
// candidate(0) ... candidate(9999), never replacing anything, then removes
// the work name. The published name; nothing when every name is taken, a
// link fails for another reason, or the work name stays after the link
// (the published file then stands, and the work file's drop retries).
std::optional<std::string> publish_work_file(os::StagedFile& work, const std::function<std::string(unsigned)>& candidate);
// publish_work_file with the names base + extension, then base + "_" + n +
// extension.
std::optional<std::string> publish_work_file_numbered(os::StagedFile& work, std::string_view base,
                                                      std::string_view extension);

}  // namespace native_runtime::media
