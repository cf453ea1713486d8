#pragma once
// Fixtures of the transcription suites: a temporary home with the generated
// header-only model installed as the base model (the catalogue's size set to
// that file's), a logging ffmpeg wrapper, the real whisper-cli of the build
// or the stand-in of this folder, and media files made once per run by
// espeak-ng and the real ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/transcription/media/media_transcription.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "os/process.h"
#include "payload/json.h"
#include "platform/dependency_download/model_packages.h"
#include "support/ffmpeg_tools.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace transcription_test {

namespace fs = std::filesystem;

inline const fs::path kTestModel = WHISPER_TEST_MODEL;
inline const fs::path kFakeWhisper = FAKE_WHISPER_CLI;

// Mode 0755 is needed because the file is started as a program through its #! line.
inline void make_executable(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test_support::write_text(path, text);
  ::chmod(path.c_str(), 0755);
}

// Answers an empty string on success and the reason otherwise, so the result can be kept as a
// failure text. A run that ends without a status counts as failed too.
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stderr_mode = os::Stdio::Pipe;
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(60));
  if (!run) return run.error();
  if (!run->status || !run->status->success()) return program + " failed: " + run->stderr_bytes;
  return {};
}

// Media files made once: a short video with spoken English, a video without
// sound, the speech alone.
struct MediaFiles {
  // Declared before the paths: members are initialised in this order, and each path is built from
  // dir.
  test_support::TempDir dir{"transcription-media"};
  fs::path speech = dir.path() / "speech.wav";
  fs::path talk = dir.path() / "talk.mp4";
  fs::path silent_video = dir.path() / "silent.mp4";
  // Empty when all three files were made, else the message of the first step that failed.
  std::string failure;

  // Stops at the first failure, since the talk needs speech.wav as its input. The reason is
  // stored, not thrown, and SetUp reports it.
  MediaFiles() {
    failure = run_tool("/usr/bin/espeak-ng", {"-v", "en", "-w", speech.string(), "Hello world, this is a meeting."});
    if (!failure.empty()) return;
    // Input 0 is a two-second test picture at 10 frames a second, input 1 the speech. The two -map
    // options take one stream from each, and -shortest ends the file with the shorter input.
    failure = test_support::run_real_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                             "-i", "testsrc=duration=2:size=160x120:rate=10", "-i", speech.string(),
                                             "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                                             talk.string()});
    if (!failure.empty()) return;
    failure = test_support::run_real_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                             "-i", "testsrc=duration=1:size=160x120:rate=10", "-c:v", "mpeg4",
                                             silent_video.string()});
  }
};

// Built at the first call. A failure is kept as well, so later tests report it without running the
// tools again.
inline const MediaFiles& media_files() {
  static const MediaFiles files;
  return files;
}

class TranscriptionHome : public ::testing::Test {
 protected:
  TranscriptionHome() {
    // Must come before the catalogue is built, as that reads the size from packages_.
    packages_.whisper_base.bytes = fs::file_size(kTestModel);
    catalogue_ = native_runtime::transcription::models::transcription_catalogue(packages_);
    fs::create_directories(models_dir());
    fs::copy_file(kTestModel, models_dir() / "ggml-base.bin");
    test_support::write_text(home_.product_data() / "transcription-model.json", R"({"current_model":"base"})");
    // The wrapper writes one argument a line and truncates the log, so only the last ffmpeg run
    // can be read back. With exec the real ffmpeg takes over the shell's process, and its exit
    // status reaches the caller unchanged.
    make_executable(ffmpeg_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ffmpeg_log_.string() +
                                 "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    // Each test gets its own copy because configure_fake writes the config file right beside the
    // program.
    fs::create_directories(fake_engine_ / "resources/whisper/Release");
    fs::copy_file(kFakeWhisper, fake_engine_ / "resources/whisper/Release/whisper-cli");
    fs::create_directories(home_.documents());
  }

  // Checked here and not in the constructor: a fatal failure in SetUp keeps the test body from
  // running.
  void SetUp() override { ASSERT_EQ(media_files().failure, "") << "making the media files"; }

  fs::path models_dir() const { return home_.product_data() / "models"; }
  fs::path work_root() const { return home_.product_data() / "transcription-work"; }
  fs::path out() const { return home_.documents() / "out"; }

  // The stand-in's instructions (see fake-whisper-cli).
  void configure_fake(payload::Json config) {
    // A test may name its own log, but fake_record reads fake_log_ only.
    if (!config.contains("log")) config["log"] = fake_log_.string();
    test_support::write_text(fake_engine_ / "resources/whisper/Release/fake-config.json", config.dump());
  }
  payload::Json fake_record() const { return payload::Json::parse(test_support::read_text(fake_log_)); }
  // Splits the wrapper's log at newlines: "-i\na.mp4\n" gives "-i" and "a.mp4". An argument that
  // itself holds a newline comes back as two entries.
  std::vector<std::string> ffmpeg_argv() const {
    std::vector<std::string> lines;
    std::string text = test_support::read_text(ffmpeg_log_);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // The callbacks capture this, so the host must not outlive the fixture. They read no_ffmpeg_ and
  // plant_ when called, not when the host is made.
  native_runtime::transcription::media::MediaTranscriptionHost host(bool real_engine) {
    return {
        .env = *env_,
        .catalogue = catalogue_,
        .engine = {real_engine ? fs::path(PLOVARIX_BINARY_DIR) : fake_engine_},
        .ffmpeg_path = [this]() -> base::Result<fs::path> {
          if (no_ffmpeg_) return base::fail("ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
          return ffmpeg_;
        },
        .emit =
            [this](std::string_view event, std::string_view payload) {
              // The lock, shared with events(), allows for an emit from another thread. An entry
              // is the event name, a space and the payload.
              std::lock_guard lock(events_mutex_);
              events_.push_back(std::string(event) + " " + std::string(payload));
              return base::Status{};
            },
        .workspace_made =
            [this](const fs::path& work) {
              work_seen_ = work;
              // An empty std::function throws when called, hence the test.
              if (plant_) plant_(work);
            },
    };
  }

  base::Result<native_runtime::transcription::media::TranscriptionResult> transcribe(
      const fs::path& input, std::string_view language = "auto", bool real_engine = false) {
    return native_runtime::transcription::media::run_media_transcription(host(real_engine), input.string(),
                                                                        out().string(), language);
  }

  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // Stays the first member: the environment and the paths below are built from it.
  test_support::TempHome home_{"transcription"};
  std::unique_ptr<os::SystemEnv> env_ = home_.env_with_executable(home_.outside() / "bin" / "plovarix-desktop");
  platform::dependency_download::ModelPackageSettings packages_ =
      platform::dependency_download::default_model_package_settings();
  native_runtime::transcription::models::TranscriptionCatalogue catalogue_;
  fs::path ffmpeg_ = home_.root() / "tools" / "ffmpeg";
  fs::path ffmpeg_log_ = home_.root() / "ffmpeg-argv.txt";
  fs::path fake_engine_ = home_.root() / "fake-engine";
  fs::path fake_log_ = home_.root() / "fake-whisper.json";
  bool no_ffmpeg_ = false;
  std::function<void(const fs::path&)> plant_;
  fs::path work_seen_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace transcription_test
