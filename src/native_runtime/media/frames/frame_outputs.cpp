/*
 * Sends phase events as JSON, and runs one ffmpeg child to its end and sorts the outcome into a
 * single FrameRunEnd value. After the wait come the checks for a cancel, the file's metadata, the
 * report and the exit status, in that order, and the first that applies decides. The outcome also
 * settles the work file, which is released, discarded or left with the caller.
 */
#include "native_runtime/media/frames/frame_outputs.h"

#include <tuple>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "native_runtime/media/media_inputs.h"
#include "payload/record.h"
#include "payload/write.h"

namespace native_runtime::media::frames {

namespace {

// Built as a map on the sender's side, so the keys come sorted.
struct PhaseProgress {
  std::string phase;
  double progress = 0;
};

}  // namespace

}  // namespace native_runtime::media::frames

// The specialization has to stand in a namespace that encloses payload, which is why the frames
// namespace is closed before it and opened again after.
template <>
struct payload::RecordTraits<native_runtime::media::frames::PhaseProgress> {
  using T = native_runtime::media::frames::PhaseProgress;
  static constexpr std::string_view name = "PhaseProgress";
  static constexpr auto fields = std::tuple{payload::field("phase", &T::phase), payload::field("progress", &T::progress)};
};

namespace native_runtime::media::frames {

void emit_phase_progress(const core::conversion::EmitEvent& emit, std::string_view name, std::string_view phase,
                         double progress) {
  if (!emit) return;
  base::ignore_result(emit(name, payload::to_json(PhaseProgress{std::string(phase), progress})),
                      "a notice only; a closed window needs none");
}

FrameRun run_frame_ffmpeg(const os::Env& env, const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                          MediaWorkFile& work) {
  auto child = start_ffmpeg(env, ffmpeg, std::move(args));
  if (!child) return {FrameRunEnd::NotStarted};
  const ChildTracking tracking = track_as_conversion_child();
  // Called by hand, since run_ffmpeg_to_end does not announce the start.
  tracking.started(static_cast<std::uint32_t>(child->pid()));
  const FfmpegRunEnd end = run_ffmpeg_to_end(*child, {}, tracking);
  if (!end.status) {
    work.staged.release();  // kept: what the child left is not known
    return {FrameRunEnd::WaitFailed};
  }
  // Asked before the exit status is judged, because a child killed by the cancel would otherwise
  // be reported as Failed.
  if (core::conversion::conversion_stop_requested()) {
    work.staged.discard();
    return {FrameRunEnd::Cancelled};
  }
  auto info = work.staged.folder().file_info(work.staged.name(), os::Follow::Yes);
  if (!info) return {FrameRunEnd::Unreadable};  // the caller decides whether it goes
  // ffmpeg can exit with success after its last writes failed: its report decides too.
  if (const int error = os::output_error_in_report(end.stderr_text); error != 0) {
    work.staged.discard();
    return {FrameRunEnd::Failed, 0, os::output_fault_detail(error, work.path.parent_path(), 0)};
  }
  if (!end.status->success() || info->kind != os::FileKind::Regular || info->size == 0) {
    work.staged.discard();
    // A refusal counts only with a failed exit; an exit of 0 that leaves an empty file is Failed.
    if (!end.status->success() && ffmpeg_refused_input(end.stderr_text)) return {FrameRunEnd::Refused};
    return {FrameRunEnd::Failed};
  }
  return {FrameRunEnd::Produced, info->size};
}

}  // namespace native_runtime::media::frames
