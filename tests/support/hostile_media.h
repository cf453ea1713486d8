#pragma once
// A hostile media file for the suites of every command that runs ffmpeg on
// a user's file: a small HLS playlist under a media name (clip.mp4, .mkv,
// .avi, .mp3, .wav) whose one segment is another local video, and an
// inotify watch that tells whether anything opened that video. Plus small
// real files of the kinds the commands take, made by Debian's ffmpeg.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/ffmpeg_tools.h"
#include "support/file_text.h"

namespace test_support {

// A one-second 176x144 MPEG-TS video with a tone: the file a playlist
// would copy into an output.
inline void make_playlist_segment(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const std::string failure = run_real_ffmpeg({"-hide_banner",
                                               "-nostdin",
                                               "-loglevel",
                                               "error",
                                               "-y",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc=duration=1:size=176x144:rate=10",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "sine=frequency=500:duration=1",
                                               "-c:v",
                                               "libx264",
                                               "-preset",
                                               "ultrafast",
                                               "-pix_fmt",
                                               "yuv420p",
                                               "-c:a",
                                               "aac",
                                               "-shortest",
                                               path.string()});
  if (!failure.empty()) throw std::runtime_error(failure);
}

// The playlist text, about 124 bytes for a short segment path.
inline std::string playlist_text(const std::filesystem::path& segment) {
  return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + segment.string() + "\n#EXT-X-ENDLIST\n";
}

inline void write_playlist(const std::filesystem::path& path, const std::filesystem::path& segment) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, playlist_text(segment));
}

// Every open or read of one file from now on, by any process.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      throw std::runtime_error("cannot watch " + file.string());
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Whether the file was opened or read since the last call. The commands
  // have ended (their children reaped) when this is asked, so every event
  // of theirs is queued already.
  bool opened() {
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) any = true;
    return any;
  }

 private:
  int fd_;
};

// Small real files: a 2-second 320x240 video with sound in MP4, MKV or AVI
// (by the extension), a 2-second tone in MP3, WAV or FLAC.
inline void make_real_video(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const std::string extension = path.extension().string();
  std::vector<std::string> codecs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  if (extension == ".avi") codecs = {"-c:v", "mpeg4", "-c:a", "libmp3lame"};
  std::vector<std::string> args = {"-hide_banner",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=duration=2:size=320x240:rate=10",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:duration=2"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), {"-shortest", path.string()});
  const std::string failure = run_real_ffmpeg(args);
  if (!failure.empty()) throw std::runtime_error(failure);
}

inline void make_real_audio(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const std::string failure = run_real_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                               "-i", "sine=frequency=440:duration=2", path.string()});
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace test_support
