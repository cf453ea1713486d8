#pragma once
// Fixtures of the frame and GIF suites: the 4 s park video, a logging
// wrapper around Debian's ffmpeg, the calls it saw, ImageMagick's identify.
#include <chrono>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/media/event_recorder.h"
#include "native_runtime/media/media_test_support.h"
#include "os/process.h"

namespace frame_test {

using namespace media_test;

// `identify -format <format>` of a file, or why it failed.
inline std::string identify(const fs::path& file, const std::string& format) {
  os::SpawnOptions options;
  options.program = "/usr/bin/identify";
  options.args = {"-format", format, file.string()};
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(60));
  if (!run) return "<identify: " + run.error() + ">";
  return run->stdout_bytes;
}

class FrameHome : public MediaHome {
 protected:
  FrameHome() { fs::create_directories(out()); }

  fs::path out() const { return documents() / "out"; }
  fs::path log() const { return root() / "ffmpeg.log"; }

  // 4 s of testsrc2 at 480x270 and 25 fps.
  fs::path park() {
    const fs::path video = documents() / "park.mp4";
    if (!fs::exists(video)) {
      run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=4", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", video.string()});
    }
    return video;
  }

  // Logs each call (its arguments, then "--"), then runs `run` (the real
  // ffmpeg by default).
  void use_logging_ffmpeg(const std::string& run = "exec " + std::string(kRealFfmpeg) + " \"$@\"") {
    use_fake_ffmpeg(logging_body(log(), run));
  }

  std::vector<std::vector<std::string>> calls() const { return logged_calls(log()); }

  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  base::Runtime runtime_{2};
  EventRecorder events_;
};

}  // namespace frame_test
