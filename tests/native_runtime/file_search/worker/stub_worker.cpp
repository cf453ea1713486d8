// A stand-in for the file-system worker that misbehaves on purpose, chosen by
// PLOVARIX_WORKER_STUB; PLOVARIX_WORKER_STUB_PID_FILE receives its process id
// (which is also its process group) first thing. Like the worker, it caps its
// memory growth when its request is a thumbnail.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "native_runtime/file_search/worker/frame.h"
#include "native_runtime/file_search/worker/worker_messages.h"
#include "os/path_codec.h"
#include "os/process.h"

using namespace native_runtime::file_search;

namespace {

// Plays one scripted way of answering, picked by an environment variable, so that the parent's
// handling of odd workers can be tested. Control runs straight through main: process id to a file,
// the half-frame case, one request read from standard input, the memory cap for thumbnails, then
// the branch whose name matches the mode. Answers leave as frames on standard output, through send
// or, for hand-made bytes, write_raw. Each early way out has its own exit code, which tells a test
// how far the run came.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An unset variable or text without digits counts as 0, so "rows" then sends a message without
// rows and "image" a picture of no bytes.
std::size_t count() { return static_cast<std::size_t>(std::strtoull(variable("PLOVARIX_WORKER_STUB_COUNT").c_str(), nullptr, 10)); }

// A pipe may take only part of the bytes, so this goes on with the rest until none are left; an
// error or a write of nothing ends the process with 4.
void write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(4);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(const WorkerResponse& response) {
  FdFrameStream out(-1, STDOUT_FILENO);
  if (!write_worker_response(out, response)) std::_Exit(4);
}

// A worker that hangs: a minute in steps a signal can end.
void sleep_long() {
  for (int i = 0; i < 600; ++i) ::usleep(100000);
  std::_Exit(5);
}

// A scan names its root in path and a thumbnail in root; other requests carry none here and get
// "/".
PathBytes request_root(const WorkerRequest& request) {
  if (const auto* scan = std::get_if<worker_request::Scan>(&request)) return scan->path;
  if (const auto* thumbnail = std::get_if<worker_request::Thumbnail>(&request)) return thumbnail->root;
  return os::encode_path_bytes("/");
}

std::string root_text(const WorkerRequest& request) {
  const auto bytes = request_root(request);
  return os::decode_path_bytes(std::string(bytes.begin(), bytes.end())).value_or("/");
}

}  // namespace

int main() {
  if (const auto pid_file = variable("PLOVARIX_WORKER_STUB_PID_FILE"); !pid_file.empty()) {
    if (FILE* file = std::fopen(pid_file.c_str(), "w")) {
      std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
      std::fclose(file);
    }
  }
  const std::string mode = variable("PLOVARIX_WORKER_STUB");
  if (mode == "half-frame") {
    // The explicit length keeps the zero byte, at which a view built from the bare literal would
    // stop.
    write_raw(std::string_view("\x05\x00", 2));
    return 0;
  }
  FdFrameStream in(STDIN_FILENO, -1);
  const auto request = read_worker_request(in);
  if (!request) return 3;

  // Thumbnail children cap their memory as the worker does.
  std::uint64_t mapped_before = 0;
  if (std::holds_alternative<worker_request::Thumbnail>(*request)) {
    // Measured before the cap is set, for the "limits" answer; other requests leave it at 0.
    mapped_before = os::mapped_address_space().value_or(0);
    if (!os::limit_address_space_growth(kThumbnailMemoryGrowthBytes)) return 7;
  }

  if (mode == "silent") sleep_long();
  if (mode == "normalized") {
    send(worker_response::Normalized{os::encode_path_bytes("/")});
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "rows") {
    worker_response::Files files;
    const std::string root = root_text(*request);
    for (std::size_t i = 0; i < count(); ++i) {
      files.rows.push_back(Row{os::encode_path_bytes(root + "/f" + std::to_string(i) + ".txt"), i, 100});
    }
    send(files);
    send(worker_response::Done{7});
    return 0;
  }
  if (mode == "root-row") {
    // The row's path is the root itself, not something below it.
    send(worker_response::Files{{Row{request_root(*request), 1, 1}}});
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "image") {
    send(worker_response::Thumbnail{std::vector<std::uint8_t>(count(), 0xAB)});
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "no-thumbnail") {
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "error") {
    const std::string text = R"({"kind":"error","error":"file-search:unavailable"})";
    const auto prefix = frame_prefix(static_cast<std::uint32_t>(text.size()));
    write_raw(std::string_view(prefix.data(), prefix.size()));
    write_raw(text);
    // Hanging after the error frame means the reader has to act on the frame, not on the end of
    // the process.
    sleep_long();
  }
  if (mode == "limits") {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    errno = 0;
    const int nice_value = ::getpriority(PRIO_PROCESS, 0);
    const std::string text = "as=" + std::to_string(limit.rlim_cur) + " mapped=" + std::to_string(mapped_before) +
                             " nice=" + std::to_string(nice_value);
    // The text travels as the bytes of an image, so the test reads it from an ordinary thumbnail
    // answer.
    send(worker_response::Thumbnail{std::vector<std::uint8_t>(text.begin(), text.end())});
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "allocate") {
    const std::size_t size = std::size_t{512} << 20;
    auto* block = static_cast<char*>(std::malloc(size));
    if (!block) return 6;  // ends without a final answer
    // Touching the whole 512 MiB makes the system supply the pages, not just reserve addresses.
    std::memset(block, 1, size);
    send(worker_response::Thumbnail{std::vector<std::uint8_t>{static_cast<std::uint8_t>(block[size - 1])}});
    send(worker_response::Done{0});
    return 0;
  }
  if (mode == "linger") {
    // A grandchild in the same group, then an answer, then no exit.
    if (::fork() == 0) sleep_long();
    if (std::holds_alternative<worker_request::Thumbnail>(*request)) send(worker_response::Thumbnail{});
    send(worker_response::Done{0});
    sleep_long();
  }
  if (mode == "keepalive") {
    if (::fork() == 0) sleep_long();
    while (true) {
      send(worker_response::Files{});
      ::usleep(100000);  // a scan that keeps answering, ten times a second
    }
  }
  // Reached by a mode that matches no branch.
  return 9;
}
