#pragma once
// How long a media file lasts, as ffmpeg's input report tells it: ffmpeg
// runs on the input with no output named, and the first usable "Duration:"
// line of its report is the answer. The probe never fails: ffmpeg missing,
// failing to start or reporting no duration all give no value; an input
// whose content ffmpeg refused to read is told apart. It has no
// time limit; a guarded caller makes it cancellable through the child hook.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"

namespace os {
class Env;
}

namespace native_runtime::media {

// Called once with the child's process id after it started and before it is
// reaped, so that a caller can record it and end its tree on a cancel.
using ProbeChildHook = std::function<void(std::uint32_t pid)>;

// What the probe learnt of an input.
struct MediaProbe {
  // ffmpeg refused to read it: its content is none of the readers the input
  // names (ffmpeg_refused_input). No duration then.
  bool refused = false;
  std::optional<double> duration;
};

// `ffmpeg -hide_banner` with the input's arguments (ffmpeg_input_arguments),
// stdin null, both outputs drained, the exit status not looked at. `env`
// gives the child its variables. `before_reap` gets the id once the child
// has ended and before it is reaped, so a record of it can be cleared while
// it still names this child.
MediaProbe probe_media_input(const os::Env& env, const std::filesystem::path& ffmpeg, const FfmpegInput& input,
                             const ProbeChildHook& on_child = {}, const ProbeChildHook& before_reap = {});
// Its duration alone.
std::optional<double> probe_media_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const FfmpegInput& input, const ProbeChildHook& on_child = {},
                                           const ProbeChildHook& before_reap = {});
// The same probe under the audio commands' name.
std::optional<double> probe_audio_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const FfmpegInput& input, const ProbeChildHook& on_child = {},
                                           const ProbeChildHook& before_reap = {});

}  // namespace native_runtime::media
