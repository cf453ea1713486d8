#include "native_runtime/core/file_commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/files.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1'048'576;

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Fills `out` from the file; false at the end of the file.
base::Result<bool> fill(int fd, Bytes& out, std::size_t& length) {
  while (length < out.size()) {
    const ssize_t n = ::read(fd, out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    if (n == 0) return false;
    length += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads to the end but never more than `limit` + 1 bytes, so a file that
// grows (or a device without an end) cannot exhaust memory; the caller sees
// the extra byte and refuses. The answer is read straight into a buffer of
// the size the file had, and only a file that grew since grows it.
base::Result<Bytes> read_bounded(int fd, std::uint64_t limit, std::uint64_t size) {
  const std::uint64_t cap = limit + 1;
  Bytes out(static_cast<std::size_t>(std::min(size, cap)));
  std::size_t length = 0;
  auto more = fill(fd, out, length);
  if (!more) return base::fail(more.error());
  if (!*more) {
    out.resize(length);
    return out;
  }
  // At the size the file had: one small read tells whether it ends there.
  std::uint8_t probe[4096];
  ssize_t got;
  do {
    got = ::read(fd, probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, cap - length)));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return base::fail(base::last_os_error_text());
  if (got == 0) return out;
  out.insert(out.end(), probe, probe + got);
  length += static_cast<std::size_t>(got);
  while (length < cap) {
    if (length == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, cap)));
    const ssize_t n = ::read(fd, out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::last_os_error_text());
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  out.resize(length);
  return out;
}

// The folder of the file to write, made when missing and held open, and the
// file's name in it; the errors are the commands' own texts.
base::Result<data_folder::GatedParent> open_parent(os::Env& env, const std::string& path) {
  // A name with a control character or a direction override is no name a
  // page means to write (NUL included: "Invalid path").
  if (base::holds_unsafe_name_character(path)) return base::fail("Invalid path");
  auto opened = data_folder::open_gated_parent(env, path, true);
  if (opened) return std::move(*opened);
  const auto& error = opened.error();
  if (error.step == data_folder::GatedFolderStep::Gate) return base::fail(error.text);
  return base::fail("Failed to create directory: " + base::os_error_text(error.code ? error.code : ENOTDIR));
}

}  // namespace

base::Result<bool> exists_path(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

base::Result<std::uint64_t> get_file_size(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  return static_cast<std::uint64_t>(info.st_size);
}

base::Result<Bytes> read_file_bytes(const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  const auto too_large = [](std::uint64_t size) {
    return base::fail("File too large (" + std::to_string(size / kMiB) + "MB, max 500MB)");
  };
  // Opened first and asked once; the metadata, the size and then the open
  // are still reported in that order. Non-blocking, so a FIFO without a
  // writer cannot hold the calling thread.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!fd) {
    const int open_error = errno;
    if (::stat(path.c_str(), &info) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) return too_large(static_cast<std::uint64_t>(info.st_size));
    return base::fail("Failed to read file: " + base::os_error_text(open_error));
  }
  if (::fstat(fd.get(), &info) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxReadBytes) return too_large(size);
  auto bytes = read_bounded(fd.get(), kMaxReadBytes, size);
  if (!bytes) return base::fail("Failed to read file: " + bytes.error());
  if (bytes->size() > kMaxReadBytes) return too_large(bytes->size());
  return bytes;
}

base::Result<Bytes> read_file_bytes_limited(const std::string& path, std::uint64_t max_bytes) {
  if (max_bytes == 0 || max_bytes > kMaxReadBytes || holds_nul(path))
    return base::fail("Invalid file read request");
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return base::fail("Failed to read file metadata: " + base::last_os_error_text());
  // Folders are refused, and so are FIFOs, sockets and devices, whose
  // reading could block or never end.
  if (!S_ISREG(info.st_mode)) return base::fail("Input path must be a file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return base::fail("File too large (" + std::to_string(size / kMiB) + "MB)");
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::fail("Failed to open file: " + base::last_os_error_text());
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return base::fail("Input path must be a file");
  auto bytes = read_bounded(fd.get(), max_bytes, size);
  if (!bytes) return base::fail("Failed to read file: " + bytes.error());
  if (bytes->size() > max_bytes) return base::fail("File too large (max " + std::to_string(max_bytes / kMiB) + "MB)");
  return bytes;
}

base::Status write_file_bytes(os::Env& env, const std::string& path, const Bytes& bytes) {
  // The gate looked at where the path resolves; the folder is then held open,
  // so neither a link at the name nor one swapped in above it is followed.
  auto target = open_parent(env, path);
  if (!target) return base::fail(target.error());
  os::Folder& folder = *target->parent.folder;
  std::uint32_t mode = 0644;
  if (auto info = folder.file_info(target->name, os::Follow::No); info && info->kind == os::FileKind::Regular) {
    mode = info->mode;
  }
  if (auto written = os::replace_file_atomically(folder, target->name, as_text(bytes), {.mode = mode}); !written)
    return base::fail("Failed to write file: " + written.error().text());
  return base::ok();
}

base::Status write_file_chunk(os::Env& env, const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  auto target = open_parent(env, path);
  if (!target) return base::fail(target.error());
  auto file = target->parent.folder->open_for_writing(target->name, 0644, offset == 0);
  if (!file) return base::fail("Failed to open file: " + file.error().text());
  if (offset != 0) {
    if (auto moved = (*file)->seek(offset); !moved) return base::fail("Failed to seek: " + moved.error().text());
  }
  if (auto written = os::write_all(**file, as_text(bytes)); !written)
    return base::fail("Failed to write: " + written.error().text());
  if (auto closed = (*file)->close(); !closed) return base::fail("Failed to write: " + closed.error().text());
  return base::ok();
}

}  // namespace native_runtime::core::file_commands
