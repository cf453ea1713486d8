// Bodies of the generic file commands: exists_path, get_file_size, read_file_bytes, read_file_bytes_limited,
// write_file_bytes, write_file_chunk. Not built yet (each answers "Command NAME is not built yet"): write_file_bytes,
// write_file_chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("write_file_bytes", "write_file_chunk")

namespace app::ipc::bodies {
namespace {

constexpr std::uint64_t kMaxReadBytes = 524'288'000;
constexpr std::uint64_t kMiB = 1'048'576;

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end, but never more than `limit` + 1 bytes, so that a file
// that grows, or a device without an end, cannot exhaust memory.
base::Result<Bytes> read_to_end(int fd, std::uint64_t limit, std::uint64_t size_hint) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min(size_hint, limit)) + 1);
  std::uint8_t buffer[65536];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace

base::Result<bool> exists_path(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<std::uint64_t> get_file_size(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  return static_cast<std::uint64_t>(st.st_size);
}

// Answered as raw bytes: a file of 500 MB would be about 2 GB as a JSON array.
base::Result<BinaryAnswer> read_file_bytes(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  const auto too_large = [](std::uint64_t size) {
    return base::fail("File too large (" + std::to_string(size / kMiB) + "MB, max 500MB)");
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxReadBytes) return too_large(size);
  // Non-blocking, so that a FIFO without a writer cannot hold the calling thread.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return base::fail("Failed to read file: " + base::last_os_error_text());
  auto bytes = read_to_end(fd.get(), kMaxReadBytes, size);
  if (!bytes) return base::fail("Failed to read file: " + bytes.error());
  if (bytes->size() > kMaxReadBytes) return too_large(bytes->size());
  return BinaryAnswer{std::move(*bytes)};
}

// Answered as raw bytes, like read_file_bytes.
base::Result<BinaryAnswer> read_file_bytes_limited(const std::string& path, std::uint64_t max_bytes) {
  if (max_bytes == 0 || max_bytes > kMaxReadBytes || holds_nul(path)) return base::fail("Invalid file read request");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  // Folders and links are refused; so are FIFOs, sockets and devices, whose
  // reading could block or never end.
  if (!S_ISREG(st.st_mode)) return base::fail("Input path must be a file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return base::fail("File too large (" + std::to_string(size / kMiB) + "MB)");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return base::fail("Failed to open file: " + base::last_os_error_text());
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return base::fail("Input path must be a file");
  auto bytes = read_to_end(fd.get(), max_bytes, size);
  if (!bytes) return base::fail("Failed to read file: " + bytes.error());
  if (bytes->size() > max_bytes) return base::fail("File too large (max " + std::to_string(max_bytes / kMiB) + "MB)");
  return BinaryAnswer{std::move(*bytes)};
}

base::Status write_file_bytes(const std::string&, const Bytes&) { return not_built("write_file_bytes"); }

base::Status write_file_chunk(const std::string&, std::uint64_t, const Bytes&) { return not_built("write_file_chunk"); }

}  // namespace app::ipc::bodies
