/*
 * Turns a target format's name into the encoders and extension to use, and builds the ffmpeg
 * arguments for one file. A fixed table answers the lookup. Where a row names a hardware encoder,
 * the caller can try it with a short test run and then pass either encoder to the argument
 * builder, which picks its quality options by encoder and not by target.
 */
#include "native_runtime/media/video_convert/encoder_settings.h"

#include <array>

#include "base/strings.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/ffmpeg_run.h"
#include "native_runtime/media/media_inputs.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::media::video_convert {

namespace {

struct TargetRow {
  std::string_view target;
  std::string_view video_encoder;
  std::string_view audio_encoder;
  std::string_view hardware_encoder;  // empty: none
  std::string_view extension;
};

// Names are in upper case because the lookup compares them with upper-cased input. An encoder
// named here gets extra quality options only if video_convert_args has a branch for it.
constexpr std::array<TargetRow, 8> kTargets = {{
    {"MP4", "libx264", "aac", "h264_nvenc", ".mp4"},
    {"MKV", "libx264", "aac", "h264_nvenc", ".mkv"},
    {"MOV", "libx264", "aac", "h264_nvenc", ".mov"},
    {"TS", "libx264", "aac", "h264_nvenc", ".ts"},
    {"FLV", "libx264", "aac", "h264_nvenc", ".flv"},
    {"AVI", "mpeg4", "libmp3lame", "", ".avi"},
    {"WEBM", "libvpx-vp9", "libopus", "", ".webm"},
    {"WMV", "wmv2", "wmav2", "", ".wmv"},
}};

}  // namespace

base::Result<VideoEncoderSettings> video_encoder_settings(std::string_view target) {
  // " mp4 " becomes "MP4" and matches the first row; an empty name matches none and fails.
  const std::string name = ascii_upper(base::trim_unicode(target));
  for (const TargetRow& row : kTargets) {
    if (row.target != name) continue;
    VideoEncoderSettings settings{std::string(row.video_encoder), std::string(row.audio_encoder), std::nullopt,
                                  std::string(row.extension)};
    // An empty table entry leaves the optional unset, so callers test for presence and not for an
    // empty string.
    if (!row.hardware_encoder.empty()) settings.hardware_encoder = std::string(row.hardware_encoder);
    return settings;
  }
  return base::fail(std::string(kVideoInvalidTarget));
}

// The picture comes from ffmpeg's own lavfi source and the result goes to the null muxer, so the
// test touches no media file. A child that cannot be started counts as an encoder that does not
// work.
bool hardware_encoder_works(const os::Env& env, const std::filesystem::path& ffmpeg, std::string_view encoder) {
  os::SpawnOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner", "-f", "lavfi", "-i", "nullsrc=s=64x64:d=0.1", "-c:v", std::string(encoder),
                  "-f", "null", "-"};
  os::apply_to_child(env, options);  // every standard stream stays null
  auto child = os::spawn(options);
  if (!child) return false;
  const auto pid = static_cast<std::uint32_t>(child->pid());
  const ChildTracking tracking = register_as_video_child();
  tracking.started(pid);
  ChildOutputLimits limits;
  // The pid leaves the tracking before the child is reaped. After reaping, the system may give the
  // number to another process, which a cancel could then hit.
  limits.before_reap = [&] { tracking.ended(pid); };
  const ChildOutput output = collect_child_output(*child, limits);
  // Both tests are needed: the collection must have run to the child's end, and the child must
  // have exited with success.
  return output.end == ChildOutputEnd::Completed && output.status.success();
}

std::vector<std::string> video_convert_args(const FfmpegInput& input, std::string_view video_encoder,
                                            std::string_view audio_encoder, const std::filesystem::path& output) {
  std::vector<std::string> args = {"-y"};
  const std::vector<std::string> read = ffmpeg_input_arguments(input);
  // ffmpeg applies options to the next file named, so the input's arguments come before the
  // encoder options, and those before the output path.
  args.insert(args.end(), read.begin(), read.end());
  args.insert(args.end(),
              {"-c:v", std::string(video_encoder), "-c:a", std::string(audio_encoder), "-pix_fmt", "yuv420p"});
  // Each encoder has its own quality switches, such as -crf for libx264 and -cq for h264_nvenc.
  // mpeg4 and wmv2 match no branch and run with ffmpeg's defaults.
  if (video_encoder == "libx264") {
    args.insert(args.end(), {"-preset", "fast", "-crf", "23"});
  } else if (video_encoder == "h264_nvenc") {
    args.insert(args.end(), {"-preset", "fast", "-rc", "vbr", "-cq", "23"});
  } else if (video_encoder == "libvpx-vp9") {
    // With libvpx-vp9, a bit rate of 0 makes -crf a constant quality setting; otherwise the rate
    // would cap it.
    args.insert(args.end(), {"-row-mt", "1", "-speed", "2", "-crf", "32", "-b:v", "0"});
  }
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", output.string()});
  return args;
}

}  // namespace native_runtime::media::video_convert
