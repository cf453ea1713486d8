#pragma once
// Fixtures of the audio command suites: sine files made by the real ffmpeg,
// a logging wrapper around it, the calls it saw and the hidden names left.
#include <string>
#include <vector>

#include "native_runtime/media/event_recorder.h"
#include "native_runtime/media/media_test_support.h"

namespace audio_test {

using namespace media_test;

class AudioHome : public MediaHome {
 protected:
  AudioHome() { fs::create_directories(out()); }

  fs::path out() const { return documents() / "out"; }
  fs::path log() const { return root() / "ffmpeg.log"; }

  // `seconds` of a sine at 22.05 kHz as `name` in Documents.
  fs::path sine(const std::string& name, int seconds, const std::vector<std::string>& codec = {}) {
    const fs::path file = documents() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=22050:duration=" + std::to_string(seconds)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file.string());
    run_ffmpeg(args);
    return file;
  }

  // A script that logs each call (its arguments, then "--") and runs
  // `before` before the real ffmpeg.
  void use_logging_ffmpeg(const std::string& before = {}) {
    use_fake_ffmpeg(logging_body(log(), before + "\nexec " + std::string(kRealFfmpeg) + " \"$@\""));
  }

  std::vector<std::vector<std::string>> calls() const { return logged_calls(log()); }

  std::vector<std::string> hidden(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  std::string streams(const fs::path& file) const {
    return ffprobe(file, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"});
  }

  EventRecorder events_;
};

}  // namespace audio_test
