// The guarded media conversions against the bare ffmpeg runs they wrap, on
// sources made here: audio extraction of a 30 s video against the one
// ffmpeg command (our overhead is the duration probe); the audio batch of 20
// WAV files of 30 s to MP3 against the same commands one after the other; the
// video batch of four files with its two workers against the same commands
// two at a time; and a GIF of 30 s at 1920 pixels and 20 fps, the worst case
// of the palette pass, against its bare run. Prints our times as ratios of
// the others. "--smoke" uses small and short sources and one round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "bench_support.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/audio/audio_extract.h"
#include "native_runtime/media/audio_convert/audio_convert.h"
#include "native_runtime/media/frames/video_gif.h"
#include "native_runtime/media/video_convert/encoder_settings.h"
#include "native_runtime/media/video_convert/video_batch.h"
#include "os/process.h"
#include "os/system_env.h"

namespace {

namespace fs = std::filesystem;
namespace media = native_runtime::media;
using namespace media_bench;

// Fixes the deadline at 30 minutes for each ffmpeg process. A failed start, a missed exit or a
// non-zero exit ends the bench, so no ratio is made from a broken run.
void bare_run(const std::vector<std::string>& args) { media_bench::bare_run(args, std::chrono::minutes(30)); }

// Makes a source file. The shared options go before the caller's; "-nostdin" keeps ffmpeg from
// reading the terminal and "-y" overwrites without asking.
void make(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  bare_run(all);
}

// Called inside the timed work of both sides, so each round starts without earlier outputs and the
// small cost of clearing falls on both alike.
void empty_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at.
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  must(fs::exists(kFfmpeg), "no ffmpeg at /usr/bin/ffmpeg");
  // canonical resolves symbolic links in the temporary path, and the process id keeps two benches
  // running at once out of each other's folder.
  const fs::path work =
      fs::canonical(fs::temp_directory_path()) / ("plovarix-media-conversion-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path out = work / "out";
  const int rounds = smoke ? 1 : 3;
  // Kept as text because it is pasted into ffmpeg's source descriptions, such as "duration=30".
  const std::string seconds = smoke ? "2" : "30";

  os::SystemEnv::Options options;
  // Names the same ffmpeg that the bare runs start, so that the ratios compare the wrapping and
  // not two builds of ffmpeg.
  options.variables["PLOVARIX_FFMPEG_PATH"] = kFfmpeg;
  os::SystemEnv env(options);
  native_runtime::dependencies::FfmpegLocator locator(env);
  base::Runtime runtime(2);
  // Drops every event and reports success, so delivering progress adds next to nothing to our
  // times.
  const native_runtime::core::conversion::EmitEvent emit = [](std::string_view, std::string_view) {
    return base::ok();
  };

  // Audio extraction.
  const fs::path video = work / "video.mp4";
  // The picture and the tone are generated by ffmpeg itself, so the bench needs no media files.
  // Sources are made outside best_of and are not timed.
  make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
        "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-shortest", video.string()});
  // best_of keeps the fastest round, which leaves out rounds slowed by other work on the machine.
  const double extract_ours = best_of(rounds, [&] {
    empty_folder(out);
    must(media::audio::extract_audio(runtime, env, locator, emit, {video.string(), out.string(), "MP3", std::nullopt})
             .has_value(),
         "extract_audio");
  });
  const double extract_bare = best_of(rounds, [&] {
    empty_folder(out);
    // Takes the first audio stream only and drops the video. "-progress pipe:1" makes the bare run
    // write progress reports too, which bare_run drains.
    bare_run({"-y", "-i", video.string(), "-vn", "-map", "0:a:0", "-c:a", "libmp3lame", "-q:a", "4", "-progress",
              "pipe:1", "-nostats", (out / "video.mp3").string()});
  });

  // The audio batch.
  const int songs = smoke ? 2 : 20;
  std::vector<std::string> wavs;
  for (int i = 0; i < songs; ++i) {
    const fs::path wav = work / ("song" + std::to_string(i) + ".wav");
    // Each song gets its own tone: song0 is 300 Hz, song19 is 490 Hz.
    make({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 10 * i) + ":duration=" + seconds,
          wav.string()});
    wavs.push_back(wav.string());
  }
  const double batch_ours = best_of(rounds, [&] {
    empty_folder(out);
    auto done = native_runtime::media::audio_convert::convert_audio_batch(runtime, env, locator, emit,
                                                                        {wavs, out.string(), "MP3", std::nullopt});
    // A batch that skipped files would finish early and look fast, so anything short of a full
    // count stops the bench.
    must(done && done->success_count == wavs.size(), "convert_audio_batch");
  });
  const double batch_bare = best_of(rounds, [&] {
    empty_folder(out);
    // Strictly one process after the other; the gain or loss of our batch is measured against this
    // order.
    for (std::size_t i = 0; i < wavs.size(); ++i) {
      bare_run({"-y", "-i", wavs[i], "-c:a", "libmp3lame", "-q:a", "4", "-progress", "pipe:1", "-nostats",
                (out / ("song" + std::to_string(i) + ".mp3")).string()});
    }
  });

  // The video batch, two workers against two bare runs at a time.
  std::vector<std::string> videos;
  // The four clips have the same length and content, so two lanes of two clips carry equal work.
  for (int i = 0; i < 4; ++i) {
    const fs::path each = work / ("clip" + std::to_string(i) + ".mp4");
    make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + std::string(smoke ? "1" : "10"), "-f",
          "lavfi", "-i", "sine=frequency=440:duration=" + std::string(smoke ? "1" : "10"), "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", each.string()});
    videos.push_back(each.string());
  }
  namespace video_convert = media::video_convert;
  const double videos_ours = best_of(rounds, [&] {
    empty_folder(out);
    auto done = video_convert::convert_video_batch(runtime, env, locator, emit, {videos, out.string(), "mkv"});
    must(done && done->success_count == videos.size(), "convert_video_batch");
  });
  const double videos_bare = best_of(rounds, [&] {
    empty_folder(out);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 2; ++lane) {
      // Lane 0 converts clips 0 and 2, lane 1 clips 1 and 3. The split is fixed, so the threads
      // share no counter. The lane number is captured by value because the loop variable changes
      // while the thread runs.
      lanes.emplace_back([&, lane] {
        for (std::size_t i = lane; i < videos.size(); i += 2) {
          // The arguments come from the conversion code's own function, with the encoders named
          // here, so a change to the command there also reaches the bare side.
          bare_run(video_convert::video_convert_args(media::video_ffmpeg_input(videos[i]), "libx264", "aac",
                                                     out / ("clip" + std::to_string(i) + ".mkv")));
        }
      });
    }
    // Both lanes are joined inside the timed work: the time lasts until the slower lane ends, and
    // the variables captured by reference outlive the threads.
    for (auto& lane : lanes) lane.join();
  });

  // The worst GIF: 30 s, 1920 pixels wide, 20 frames a second.
  const fs::path wide = work / "wide.mp4";
  const std::string gif_size = smoke ? "320x180" : "1920x1080";
  make({"-f", "lavfi", "-i", "testsrc2=size=" + gif_size + ":rate=25:duration=" + seconds, "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", wide.string()});
  // In milliseconds: 30'000 is the full 30 s source, 2000 the 2 s one of the smoke run.
  const std::uint64_t gif_end = smoke ? 2000 : 30'000;
  const auto preset = media::frames::gif_preset("high");
  must(preset.has_value(), "preset");
  // The frame rate 20, the width 1920 and the preset "high" are given again to extract_video_gif
  // below. Change them in both places, or the two sides make different GIFs.
  const std::string filter = media::frames::gif_filter_text(20, 1920, *preset);
  // Two rounds here where the other measurements take three.
  const double gif_ours = best_of(smoke ? 1 : 2, [&] {
    empty_folder(out);
    must(media::frames::extract_video_gif(runtime, env, locator, emit,
                                          {wide.string(), out.string(), 0, gif_end, 20, 1920, "high"})
             .has_value(),
         "extract_video_gif");
  });
  const double gif_bare = best_of(smoke ? 1 : 2, [&] {
    empty_folder(out);
    // Uses the filter text built above, so the preset lookup and the building of the filter are
    // not in the bare time.
    bare_run(media::frames::video_gif_args(media::video_ffmpeg_input(wide), 0, gif_end, filter, out / "wide.gif"));
  });

  // Shows the ratio and the difference: 1.1 s against 1.0 s prints 1.10x and 100 ms more. The
  // difference is negative when our run was the faster one.
  std::printf("audio extraction of %s s to MP3: %.2fx the bare ffmpeg run (%.0f ms more)\n", seconds.c_str(),
              extract_ours / extract_bare, (extract_ours - extract_bare) * 1000);
  std::printf("audio batch of %d WAV files of %s s to MP3: %.2fx the same ffmpeg runs one after the other\n", songs,
              seconds.c_str(), batch_ours / batch_bare);
  std::printf("video batch of 4 files to MKV, two workers: %.2fx the same ffmpeg runs two at a time\n",
              videos_ours / videos_bare);
  std::printf("GIF of %.0f s at 1920 wide and 20 fps from %s: %.2fx the bare ffmpeg run\n", gif_end / 1000.0,
              gif_size.c_str(), gif_ours / gif_bare);
  std::error_code ignored;
  // The error code overload does not throw on a file system error, so a folder that cannot be
  // removed does not spoil a finished measurement.
  fs::remove_all(work, ignored);
  return 0;
}
