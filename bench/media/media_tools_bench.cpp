// Runs one media tool through its library entry, the code the command runs,
// and prints its answer and the seconds the call took (ffmpeg found before
// it, as the running program keeps it) as JSON; "args"
// prints instead the ffmpeg arguments that tool's main run is given, with
// OUTPUT in place of its work file, so the bare run is the same command.
//
//   media_tools_bench [args] video INPUT OUT_DIR FORMAT
//   media_tools_bench [args] frame INPUT OUT_DIR MILLIS png|jpg
//   media_tools_bench [args] gif INPUT OUT_DIR START_MS END_MS FPS WIDTH QUALITY
//   media_tools_bench [args] audio INPUT OUT_DIR FORMAT QUALITY
//   media_tools_bench [args] trim INPUT OUT_DIR START_S END_S
//   media_tools_bench [args] extract INPUT OUT_DIR FORMAT
// In "args" mode OUT_DIR is the output file instead.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/audio/audio_extract.h"
#include "native_runtime/media/audio/audio_services.h"
#include "native_runtime/media/audio_clip/audio_clip.h"
#include "native_runtime/media/audio_convert/audio_convert.h"
#include "native_runtime/media/frames/video_frame.h"
#include "native_runtime/media/frames/video_gif.h"
#include "native_runtime/media/video_convert/encoder_settings.h"
#include "native_runtime/media/video_convert/video_batch.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "payload/write.h"

namespace {

namespace media = native_runtime::media;
using Clock = std::chrono::steady_clock;

int usage() {
  std::cerr << "usage: media_tools_bench [args] video|frame|gif|audio|trim|extract INPUT OUT_DIR OPTIONS...\n";
  return 2;
}

std::size_t options_of(const std::string& kind) {
  if (kind == "video" || kind == "extract") return 1;
  if (kind == "frame" || kind == "audio" || kind == "trim") return 2;
  if (kind == "gif") return 5;
  return 0;
}

// The argument list of the tool's one ffmpeg run (the stream copy for a trim).
base::Result<std::vector<std::string>> tool_args(const std::vector<std::string>& a, const std::string& output) {
  const std::string& kind = a[0];
  const media::FfmpegInput input = media::video_ffmpeg_input(a[1]);
  const media::FfmpegInput audio_input = media::audio::audio_ffmpeg_input(a[1]);
  if (kind == "video") {
    auto settings = media::video_convert::video_encoder_settings(a[3]);
    if (!settings) return base::fail(settings.error());
    return media::video_convert::video_convert_args(input, settings->video_encoder, settings->audio_encoder, output);
  }
  if (kind == "frame") return media::frames::video_frame_args(input, std::stoull(a[3]), a[4], output);
  if (kind == "gif") {
    auto preset = media::frames::gif_preset(a[7]);
    if (!preset) return base::fail(preset.error());
    const std::string filter =
        media::frames::gif_filter_text(std::stoul(a[5]), std::stoul(a[6]), *preset);
    return media::frames::video_gif_args(input, std::stoull(a[3]), std::stoull(a[4]), filter, output);
  }
  if (kind == "audio") return media::audio_convert::audio_convert_args(audio_input, a[3], a[4], output);
  if (kind == "trim") {
    const double start = std::stod(a[3]);
    return media::audio_clip::clip_copy_args(audio_input, start, std::stod(a[4]) - start, output);
  }
  // Extraction builds its list inline; this is the same list.
  const auto encoding = media::audio::audio_codec_args(a[3], "medium");
  std::vector<std::string> args = {"-y"};
  const std::vector<std::string> read = media::ffmpeg_input_arguments(input);
  args.insert(args.end(), read.begin(), read.end());
  args.insert(args.end(), {"-vn", "-map", "0:a:0", "-c:a", encoding.encoder});
  args.insert(args.end(), encoding.options.begin(), encoding.options.end());
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", output});
  return args;
}

template <class T>
payload::Json answer_json(const T& value) {
  return payload::parse_written(payload::to_json(value));
}

payload::Json answer_json(const media::audio_clip::AudioClipResult& r) {
  return {{"success", r.success},
          {"outputPath", r.output_path},
          {"error", r.error ? payload::Json(*r.error) : payload::Json(nullptr)}};
}

template <class T>
int report(const base::Result<T>& result, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  payload::Json j = {{"seconds", seconds}};
  if (result) {
    j["result"] = answer_json(*result);
  } else {
    j["error"] = result.error();
  }
  std::cout << j.dump(2) << "\n";
  return result ? 0 : 1;
}

int run_tool(const std::vector<std::string>& a) {
  const std::string& kind = a[0];
  const std::string& input = a[1];
  const std::string& out_dir = a[2];
  os::SystemEnv env;
  native_runtime::dependencies::FfmpegLocator locator(env);
  base::Runtime runtime(2);
  const native_runtime::core::conversion::EmitEvent emit = [](std::string_view, std::string_view) {
    return base::ok();
  };
  // The program finds ffmpeg once and keeps it: so does this process, before the timed call.
  locator.locate();
  const auto start = Clock::now();
  if (kind == "video") {
    return report(media::video_convert::convert_video_batch(runtime, env, locator, emit, {{input}, out_dir, a[3]}),
                  start);
  }
  if (kind == "frame") {
    return report(media::frames::extract_video_frame(runtime, env, locator, emit, {input, out_dir, std::stoull(a[3]), a[4]}),
                  start);
  }
  if (kind == "gif") {
    media::frames::VideoGifRequest request{input, out_dir, std::stoull(a[3]), std::stoull(a[4]),
                                           std::stoul(a[5]), std::stoul(a[6]), a[7]};
    return report(media::frames::extract_video_gif(runtime, env, locator, emit, request), start);
  }
  if (kind == "audio") {
    return report(
        media::audio_convert::convert_audio_batch(runtime, env, locator, emit, {{input}, out_dir, a[3], a[4]}), start);
  }
  if (kind == "trim") {
    return report(
        media::audio_clip::trim_audio(runtime, env, locator, {input, out_dir, std::stod(a[3]), std::stod(a[4])}), start);
  }
  return report(media::audio::extract_audio(runtime, env, locator, emit, {input, out_dir, a[3], std::nullopt}), start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  const bool args_only = !a.empty() && a[0] == "args";
  if (args_only) a.erase(a.begin());
  if (a.empty()) return usage();
  const std::size_t options = options_of(a[0]);
  if (options == 0 || a.size() != 3 + options) return usage();
  if (!args_only) return run_tool(a);
  auto args = tool_args(a, a[2]);
  if (!args) {
    std::cerr << "media_tools_bench: " << args.error() << "\n";
    return 1;
  }
  std::cout << payload::Json(*args).dump() << "\n";
  return 0;
}
