#pragma once
// Helpers of the worker suite: request frames, the frames a child wrote,
// the real worker run on given input, a descriptor-backed byte buffer for the
// framing, and fixture folders that other users may enter.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_runtime/file_search/worker/frame.h"
#include "native_runtime/file_search/worker/worker_messages.h"
#include "os/path_codec.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::test {

inline std::string frame_of(std::string_view text) {
  const auto prefix = frame_prefix(static_cast<std::uint32_t>(text.size()));
  return std::string(prefix.data(), prefix.size()) + std::string(text);
}

inline std::string request_frame(const WorkerRequest& request) {
  return frame_of(serialize_worker_request(request));
}

// The frame texts in `bytes`, in order; `rest` holds bytes after the last
// whole frame.
struct Frames {
  std::vector<std::string> texts;
  std::string rest;
};

inline Frames split_frames(std::string_view bytes) {
  Frames frames;
  while (bytes.size() >= 4) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    if (bytes.size() < 4 + std::size_t{length}) break;
    frames.texts.emplace_back(bytes.substr(4, length));
    bytes.remove_prefix(4 + std::size_t{length});
  }
  frames.rest = std::string(bytes);
  return frames;
}

struct WorkerRun {
  int exit_code = -1;
  std::vector<std::string> frames;
  std::vector<WorkerResponse> responses;  // the frames read back
  std::string rest;
};

// The real executable as a worker, fed `input` (then end of input), started
// through `launcher` (a program and its arguments, e.g. setpriv) when given,
// with `env_set` added to its environment.
inline WorkerRun run_worker_exe(std::string_view input, std::vector<std::string> launcher = {},
                                std::vector<std::string> arguments = {"--file-search-filesystem"},
                                std::vector<std::pair<std::string, std::string>> env_set = {}) {
  os::SpawnOptions options;
  options.env_set = std::move(env_set);
  if (launcher.empty()) {
    options.program = PLOVARIX_DESKTOP_EXE;
    options.args = std::move(arguments);
  } else {
    options.program = launcher.front();
    options.args.assign(launcher.begin() + 1, launcher.end());
    options.args.push_back(PLOVARIX_DESKTOP_EXE);
    options.args.insert(options.args.end(), arguments.begin(), arguments.end());
  }
  options.stdin_mode = os::Stdio::Pipe;
  auto output = os::run_with_deadline(options, std::chrono::seconds(60), input);
  if (!output) throw std::runtime_error("cannot start the worker: " + output.error());
  WorkerRun run;
  if (output->status && output->status->code) run.exit_code = *output->status->code;
  auto frames = split_frames(output->stdout_bytes);
  run.frames = frames.texts;
  run.rest = frames.rest;
  for (const auto& text : run.frames) {
    auto response = parse_worker_response(text);
    if (!response) throw std::runtime_error("unreadable answer: " + text);
    run.responses.push_back(std::move(*response));
  }
  return run;
}

// A file descriptor of its own (memfd) holding bytes, read and written at
// its offset like a stream.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("frame-test", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  explicit MemoryFile(std::string_view content) : MemoryFile() {
    write(content);
    rewind();
  }
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  void write(std::string_view bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("write");
  }
  void rewind() { ::lseek(fd_, 0, SEEK_SET); }
  std::string content() const {
    std::string out;
    char buffer[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(fd_, buffer, sizeof buffer, offset)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

 private:
  int fd_;
};

// A fresh folder that every user may enter (the folders above it in /tmp are
// open to all), removed with the object.
class OpenFolder {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return (dir_.path() / name).string(); }

 private:
  test_support::TempDir dir_{"worker", test_support::TempDir::Entry::EveryUser};
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace native_runtime::file_search::test
