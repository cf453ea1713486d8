#include "native_runtime/media/duration_probe.h"

#include "base/utf8.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::media {

std::optional<double> probe_media_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& input, const ProbeChildHook& on_child,
                                           const ProbeChildHook& before_reap) {
  os::SpawnOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner", "-i", input.string()};
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  auto child = os::spawn(options);
  if (!child) return std::nullopt;
  const auto pid = static_cast<std::uint32_t>(child->pid());
  if (on_child) on_child(pid);
  ChildOutputLimits limits;
  if (before_reap) limits.before_reap = [&] { before_reap(pid); };
  const ChildOutput output = collect_child_output(*child, limits);
  if (output.end != ChildOutputEnd::Completed) return std::nullopt;
  return parse_ffmpeg_duration(base::utf8_lossy(output.stderr_bytes));
}

std::optional<double> probe_audio_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& input, const ProbeChildHook& on_child,
                                           const ProbeChildHook& before_reap) {
  return probe_media_duration(env, ffmpeg, input, on_child, before_reap);
}

}  // namespace native_runtime::media
