/*
 * Runs ffmpeg on an input without naming an output and reads the length from what it writes to
 * standard error. One function does the work, and the other two forward their arguments and keep
 * the duration. A failed start, a failed wait and a report without a usable duration look the same
 * to the caller; a refusal is flagged apart.
 */
#include "native_runtime/media/duration_probe.h"

#include "base/utf8.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::media {

MediaProbe probe_media_input(const os::Env& env, const std::filesystem::path& ffmpeg, const FfmpegInput& input,
                             const ProbeChildHook& on_child, const ProbeChildHook& before_reap) {
  os::SpawnOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner"};
  const std::vector<std::string> input_args = ffmpeg_input_arguments(input);
  options.args.insert(options.args.end(), input_args.begin(), input_args.end());
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  auto child = os::spawn(options);
  if (!child) return {};
  const auto pid = static_cast<std::uint32_t>(child->pid());
  if (on_child) on_child(pid);
  ChildOutputLimits limits;
  // The lambda holds before_reap and pid by reference, which is fine because the collecting call
  // below ends before either goes away.
  if (before_reap) limits.before_reap = [&] { before_reap(pid); };
  const ChildOutput output = collect_child_output(*child, limits);
  // The exit status is not tested because ffmpeg reports an error whenever no output is named,
  // even after it has printed the duration.
  if (output.end != ChildOutputEnd::Completed) return {};
  const std::string report = base::utf8_lossy(output.stderr_bytes);
  // Looked for before the duration, so a report that holds both counts as refused.
  if (ffmpeg_refused_input(report)) return {true, std::nullopt};
  return {false, parse_ffmpeg_duration(report)};
}

std::optional<double> probe_media_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const FfmpegInput& input, const ProbeChildHook& on_child,
                                           const ProbeChildHook& before_reap) {
  return probe_media_input(env, ffmpeg, input, on_child, before_reap).duration;
}

std::optional<double> probe_audio_duration(const os::Env& env, const std::filesystem::path& ffmpeg,
                                           const FfmpegInput& input, const ProbeChildHook& on_child,
                                           const ProbeChildHook& before_reap) {
  return probe_media_duration(env, ffmpeg, input, on_child, before_reap);
}

}  // namespace native_runtime::media
