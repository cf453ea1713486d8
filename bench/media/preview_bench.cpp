// The media tools against the bare ffmpeg runs they wrap, on a 1080p source
// made here: the video probe against `ffmpeg -i` alone, a preview clip of
// 2 s (duration probe, clip run, Base64) against the clip run alone, and
// eight clips rendered at once against eight bare runs at once; and the raw
// body of `write_unique_file_binary` (512 MiB: one copy, then the write
// under a free name, flushed to the disk) against `cp` of a file of that
// size into the same folder and `sync` of the copy. Prints our times as ratios of the others. "--smoke" uses a small
// source, an 8 MiB body and one round.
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
#include "native_runtime/core/file_commands/binary_output.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "payload/base64.h"
#include "native_runtime/media/media_inputs.h"
#include "native_runtime/media/preview_engine.h"
#include "native_runtime/media/video_preview.h"
#include "native_runtime/media/video_probe.h"
#include "os/process.h"
#include "os/system_env.h"

namespace {

namespace fs = std::filesystem;
namespace media = native_runtime::media;
using namespace media_bench;

// Its output held in memory as ours is; the probe's exit status does not count.
void bare_run(const std::vector<std::string>& args) {
  media_bench::bare_run(args, std::chrono::seconds(120), false);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  must(fs::exists(kFfmpeg), "no ffmpeg at /usr/bin/ffmpeg");
  const fs::path work = fs::temp_directory_path() / ("plovarix-media-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path source = fs::canonical(work) / "source.mp4";
  const std::string size = smoke ? "320x240" : "1920x1080";
  const std::string seconds = smoke ? "3" : "10";
  bare_run({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=25:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", source.string()});
  must(fs::exists(source), "the source video was not made");
  const int rounds = smoke ? 1 : 5;

  os::SystemEnv::Options options;
  options.variables["PLOVARIX_FFMPEG_PATH"] = kFfmpeg;
  os::SystemEnv env(options);
  native_runtime::dependencies::FfmpegLocator locator(env);
  media::PreviewJobRegistry registry;

  const double probe_ours = best_of(rounds, [&] { must(media::probe_video(env, locator, source.string()).has_value(), "probe"); });
  const double probe_bare = best_of(rounds, [&] {
    std::vector<std::string> args = media::ffmpeg_input_arguments(media::video_ffmpeg_input(source));
    args.emplace_back("-hide_banner");
    bare_run(args);
  });

  const std::uint64_t start_ms = 1000, end_ms = 3000;
  const auto clip_args = media::preview_clip_args(media::video_ffmpeg_input(source), start_ms, end_ms);
  const double clip_ours = best_of(rounds, [&] {
    must(media::render_video_preview_clip(registry, env, locator, source.string(), start_ms, end_ms, std::nullopt)
             .has_value(),
         "clip");
  });
  const double clip_bare = best_of(rounds, [&] { bare_run(clip_args); });

  constexpr int kParallel = 8;
  const double eight_ours = best_of(smoke ? 1 : 2, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) {
      threads.emplace_back([&] {
        must(media::render_video_preview_clip(registry, env, locator, source.string(), start_ms, end_ms, std::nullopt)
                 .has_value(),
             "parallel clip");
      });
    }
    for (auto& thread : threads) thread.join();
  });
  const double eight_bare = best_of(smoke ? 1 : 2, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) threads.emplace_back([&] { bare_run(clip_args); });
    for (auto& thread : threads) thread.join();
  });

  // The binary output: our write of the body against cp of the same bytes.
  const std::size_t body_bytes = smoke ? (8u << 20) : (512u << 20);
  const fs::path outputs = fs::canonical(work) / "outputs";
  fs::create_directories(outputs);
  std::vector<std::uint8_t> body(body_bytes);
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<std::uint8_t>(i >> 12);
  const fs::path original = fs::canonical(work) / "body.bin";
  {
    std::FILE* file = std::fopen(original.c_str(), "wb");
    must(file && std::fwrite(body.data(), 1, body.size(), file) == body.size() && std::fclose(file) == 0, "body file");
  }
  const std::string json = R"({"directory":")" + outputs.string() + R"(","fileName":"body.bin"})";
  const std::string header =
      payload::encode_base64_standard(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  const int write_rounds = smoke ? 1 : 3;
  const double write_ours = best_of(write_rounds, [&] {
    auto written = native_runtime::core::file_commands::write_unique_file_binary(base::Runtime::global(), env, header,
                                                                                 body);
    must(written.has_value(), "binary write");
    fs::remove(*written);
  });
  // The writer flushes the file to the disk; so does the peer, with sync on the copy.
  const auto copy_with = [&](bool flush) {
    os::SpawnOptions copy;
    copy.program = "/usr/bin/cp";
    copy.args = {original.string(), (outputs / "copy.bin").string()};
    auto run = os::run_with_deadline(std::move(copy), std::chrono::seconds(120));
    must(run && run->status && run->status->success(), "cp");
    if (flush) {
      os::SpawnOptions sync;
      sync.program = "/usr/bin/sync";
      sync.args = {(outputs / "copy.bin").string()};
      auto synced = os::run_with_deadline(std::move(sync), std::chrono::seconds(120));
      must(synced && synced->status && synced->status->success(), "sync");
    }
    fs::remove(outputs / "copy.bin");
  };
  const double write_cp_sync = best_of(write_rounds, [&] { copy_with(true); });
  const double write_cp = best_of(write_rounds, [&] { copy_with(false); });

  std::printf("video probe of a %s source: %.2fx the bare ffmpeg -i run\n", size.c_str(), probe_ours / probe_bare);
  std::printf("2 s preview clip (probe, clip, Base64): %.2fx the bare clip run\n", clip_ours / clip_bare);
  std::printf("8 clips at once: %.2fx 8 bare clip runs at once\n", eight_ours / eight_bare);
  std::printf("binary output of %zu MiB: %.2fx cp of the same file and a sync of the copy (%.2fx cp alone)\n",
              body_bytes >> 20, write_ours / write_cp_sync, write_ours / write_cp);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
