#include "native_runtime/core/file_commands/file_commands.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/env.h"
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
base::Result<bool> fill(os::ReadableFile& file, Bytes& out, std::size_t& length) {
  while (length < out.size()) {
    auto n = file.read_some(std::span(reinterpret_cast<char*>(out.data()) + length, out.size() - length));
    if (!n) return base::fail(n.error().text());
    if (*n == 0) return false;
    length += *n;
  }
  return true;
}

// Reads to the end but never more than `limit` + 1 bytes, so a file that
// grows cannot exhaust memory; the caller sees the extra byte and refuses.
// The answer is read straight into a buffer of the size the file had, and
// only a file that grew since grows it.
base::Result<Bytes> read_bounded(os::ReadableFile& file, std::uint64_t limit, std::uint64_t size) {
  const std::uint64_t cap = limit + 1;
  Bytes out(static_cast<std::size_t>(std::min(size, cap)));
  std::size_t length = 0;
  auto more = fill(file, out, length);
  if (!more) return base::fail(more.error());
  if (!*more) {
    out.resize(length);
    return out;
  }
  // At the size the file had: one small read tells whether it ends there.
  char probe[4096];
  auto got = file.read_some(
      std::span(probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, cap - length))));
  if (!got) return base::fail(got.error().text());
  if (*got == 0) return out;
  out.insert(out.end(), probe, probe + *got);
  length += *got;
  while (length < cap) {
    if (length == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, cap)));
    more = fill(file, out, length);
    if (!more) return base::fail(more.error());
    if (!*more) break;
  }
  out.resize(length);
  return out;
}

// Why a file was not opened for reading: it is no regular file (by its
// descriptor), or the system's text.
struct OpenFailure {
  bool not_regular = false;
  std::string text;
};

// The regular file a path names, a final link followed, opened without
// blocking and judged on its descriptor. The links are resolved on the disk
// itself, as the path gate does; the folder is then held open and the file
// opened in it.
std::expected<std::unique_ptr<os::ReadableFile>, OpenFailure> open_regular_file(os::Env& env,
                                                                                 const std::string& path) {
  auto resolved = data_folder::canonicalize(path);
  if (!resolved) return std::unexpected(OpenFailure{false, resolved.error()});
  auto folder = env.open_folder(resolved->parent_path(), {.follow = os::Follow::No});
  if (!folder) return std::unexpected(OpenFailure{false, folder.error().text()});
  auto file = (*folder)->open_file(resolved->filename().native());
  if (!file) {
    const int code = file.error().code;
    return std::unexpected(OpenFailure{code == EISDIR || code == EINVAL, file.error().text()});
  }
  return std::move(*file);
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

base::Result<bool> exists_path(os::Env& env, const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  return env.file_info(path, os::Follow::Yes).has_value();
}

base::Result<std::uint64_t> get_file_size(os::Env& env, const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info) return base::fail("Failed to read file metadata: " + info.error().text());
  return info->size;
}

base::Result<Bytes> read_file_bytes(os::Env& env, const std::string& path) {
  if (holds_nul(path)) return base::fail("Invalid path");
  const auto too_large = [](std::uint64_t size) {
    return base::fail("File too large (" + std::to_string(size / kMiB) + "MB, max 500MB)");
  };
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info) return base::fail("Failed to read file metadata: " + info.error().text());
  if (info->size > kMaxReadBytes) return too_large(info->size);
  // Judged on the opened descriptor: a folder, FIFO, socket or device (one
  // that never ends, one that waits for a writer) is refused before a byte
  // is read, also when it was swapped in after the look above.
  auto file = open_regular_file(env, path);
  if (!file) return base::fail("Failed to read file: " + file.error().text);
  auto bytes = read_bounded(**file, kMaxReadBytes, info->size);
  if (!bytes) return base::fail("Failed to read file: " + bytes.error());
  if (bytes->size() > kMaxReadBytes) return too_large(bytes->size());
  return bytes;
}

base::Result<Bytes> read_file_bytes_limited(os::Env& env, const std::string& path, std::uint64_t max_bytes) {
  if (max_bytes == 0 || max_bytes > kMaxReadBytes || holds_nul(path))
    return base::fail("Invalid file read request");
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info) return base::fail("Failed to read file metadata: " + info.error().text());
  // Folders are refused, and so are FIFOs, sockets and devices, whose
  // reading could block or never end.
  if (info->kind != os::FileKind::Regular) return base::fail("Input path must be a file");
  if (info->size > max_bytes) return base::fail("File too large (" + std::to_string(info->size / kMiB) + "MB)");
  auto file = open_regular_file(env, path);
  if (!file) {
    if (file.error().not_regular) return base::fail("Input path must be a file");
    return base::fail("Failed to open file: " + file.error().text);
  }
  auto bytes = read_bounded(**file, max_bytes, info->size);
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
