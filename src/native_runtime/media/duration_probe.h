#pragma once
// How long a media file lasts, as ffmpeg's input report tells it: ffmpeg
// runs on the input with no output named, and the first usable "Duration:"
// line of its report is the answer. The probe never fails: ffmpeg missing,
// failing to start or reporting no duration all give no value. It has no
// time limit; a guarded caller makes it cancellable through the child hook.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace os {
class Env;
}

namespace native_runtime::media {

// Called once with the child's process id after it started and before it is
// reaped, so that a caller can record it and end its tree on a cancel.
using ProbeChildHook = std::function<void(std::uint32_t pid)>;

// `ffmpeg -hide_banner -i <input>`, stdin null, both outputs drained, the
// exit status not looked at. `env` gives the child its variables.
// `before_reap` gets the id once the child has ended and before it is
// reaped, so a record of it can be cleared while it still names this child.
std::optional<double> probe_media_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& input, const ProbeChildHook& on_child = {},
                                           const ProbeChildHook& before_reap = {});
// The same probe under the audio commands' name.
std::optional<double> probe_audio_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& input, const ProbeChildHook& on_child = {},
                                           const ProbeChildHook& before_reap = {});

}  // namespace native_runtime::media
