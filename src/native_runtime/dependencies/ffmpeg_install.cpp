#include "native_runtime/dependencies/ffmpeg_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/fd.h"
#include "platform/dependency_download/errors.h"

namespace native_runtime::dependencies {

namespace {

namespace dd = platform::dependency_download;

constexpr std::size_t kReadBufferBytes = 32 * 1024;
constexpr std::size_t kOutputBlockBytes = 64 * 1024;

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Streams the first gzip member of `archive_fd` into `out_fd`.
base::Status decompress_first_member(int archive_fd, int out_fd) {
  Inflater inflater;
  if (!inflater.ready) return base::fail(std::string(dd::kVerify));
  z_stream& s = inflater.stream;
  std::vector<unsigned char> input(kReadBufferBytes);
  std::vector<unsigned char> output(kOutputBlockBytes);
  std::uint64_t total = 0;
  bool ended = false;
  while (!ended) {
    if (s.avail_in == 0) {
      ssize_t n;
      do {
        n = ::read(archive_fd, input.data(), input.size());
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return base::fail(std::string(dd::kVerify));  // a read failure, or the stream ends early
      s.next_in = input.data();
      s.avail_in = static_cast<uInt>(n);
    }
    do {
      s.next_out = output.data();
      s.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;  // later members and trailing bytes are ignored
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::fail(std::string(dd::kVerify));  // header, data or CRC/length trailer
      }
      const std::size_t produced = output.size() - s.avail_out;
      total = produced > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + produced;
      if (total > kFfmpegMaximumBytes) return base::fail(std::string(dd::kVerify));
      if (produced > 0 &&
          !os::write_all(out_fd, std::string_view(reinterpret_cast<const char*>(output.data()), produced))) {
        return dd::dependency_storage_error();
      }
    } while (s.avail_out == 0 && !ended);
  }
  if (total < kFfmpegMinimumBytes) return base::fail(std::string(dd::kVerify));
  return {};
}

base::Status write_part(const std::filesystem::path& archive, const std::filesystem::path& part) {
  os::UniqueFd archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive_fd) return base::fail("Cannot open FFmpeg archive: " + base::last_os_error_text());
  os::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!out) return dd::dependency_storage_error();
  auto failed = [&](base::Status error) {
    out.reset();
    ::unlink(part.c_str());
    return error;
  };
  // A truncated older file keeps its mode; the new executable must be runnable.
  if (::fchmod(out.get(), 0755) != 0) return failed(dd::dependency_storage_error());
  if (auto written = decompress_first_member(archive_fd.get(), out.get()); !written) return failed(written);
  if (::fsync(out.get()) != 0) return failed(dd::dependency_storage_error());
  if (::close(out.release()) != 0) return failed(dd::dependency_storage_error());
  return {};
}

}  // namespace

std::filesystem::path ffmpeg_part_path(const std::filesystem::path& managed) {
  return std::filesystem::path(managed.native() + ".part");
}

std::filesystem::path ffmpeg_previous_path(const std::filesystem::path& managed) {
  return std::filesystem::path(managed.native() + ".previous");
}

base::Status install_ffmpeg_archive(const std::filesystem::path& archive, const std::filesystem::path& managed) {
  const auto part = ffmpeg_part_path(managed);
  const auto previous = ffmpeg_previous_path(managed);
  if (auto written = write_part(archive, part); !written) return written;

  if (!probe_ffmpeg(part, "managed")) {
    ::unlink(part.c_str());
    return base::fail("FFmpeg executable validation failed");
  }
  if (exists_no_follow(managed)) {
    if (exists_no_follow(previous) && ::unlink(previous.c_str()) != 0) return base::fail("Cannot clear FFmpeg backup");
    if (::rename(managed.c_str(), previous.c_str()) != 0) return base::fail("Cannot back up FFmpeg runtime");
  }
  if (::rename(part.c_str(), managed.c_str()) != 0) {
    const std::string reason = base::last_os_error_text();
    if (exists_no_follow(previous)) (void)::rename(previous.c_str(), managed.c_str());
    return base::fail("Cannot install FFmpeg runtime: " + reason);
  }
  if (!probe_ffmpeg(managed, "managed")) {
    ::unlink(managed.c_str());
    if (exists_no_follow(previous)) (void)::rename(previous.c_str(), managed.c_str());
    return base::fail("FFmpeg executable validation failed");
  }
  return {};
}

}  // namespace native_runtime::dependencies
