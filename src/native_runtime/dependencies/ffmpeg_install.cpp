/*
 * Turns a downloaded gzip archive into the managed ffmpeg executable. The content is unpacked into
 * a part file beside the target, probed there, swapped in with the current executable set aside,
 * and probed once more under its final name. All three names lie in one folder, and the moves go
 * through one opened handle to it. A failure before the swap leaves the current executable alone,
 * while a failed second probe removes the new one and tries to move the old one back.
 */
#include "native_runtime/dependencies/ffmpeg_install.h"

#include <zlib.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "platform/dependency_download/errors.h"

namespace native_runtime::dependencies {

namespace {

namespace dd = platform::dependency_download;

constexpr std::size_t kReadBufferBytes = 32 * 1024;
constexpr std::size_t kOutputBlockBytes = 64 * 1024;

// Pairs inflateInit2 with inflateEnd on every return path, and `ready` skips the end call when the
// start failed. zlib's state points back at `stream`, so an Inflater must not be copied or moved.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Streams the first gzip member of `archive` into `out`.
base::Status decompress_first_member(os::ReadableFile& archive, os::WritableFile& out) {
  Inflater inflater;
  if (!inflater.ready) return base::fail(std::string(dd::kVerify));
  z_stream& s = inflater.stream;
  std::vector<char> input(kReadBufferBytes);
  std::vector<unsigned char> output(kOutputBlockBytes);
  std::uint64_t total = 0;
  bool ended = false;
  while (!ended) {
    // Refills only once zlib has used up the last piece, since next_in and avail_in carry over
    // between calls.
    if (s.avail_in == 0) {
      auto n = archive.read_some(input);
      if (!n || *n == 0) return base::fail(std::string(dd::kVerify));  // a read failure, or the stream ends early
      s.next_in = reinterpret_cast<unsigned char*>(input.data());
      s.avail_in = static_cast<uInt>(*n);
    }
    // A full output block can hide more pending output even with no input left, so this repeats
    // until inflate leaves room in the block.
    do {
      s.next_out = output.data();
      s.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Z_BUF_ERROR only means no progress was possible, as when the last call filled the block
        // exactly; the outer loop then brings more input.
        ended = true;  // later members and trailing bytes are ignored
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::fail(std::string(dd::kVerify));  // header, data or CRC/length trailer
      }
      const std::size_t produced = output.size() - s.avail_out;
      // The sum stops at the largest value instead of wrapping round to a small one that would
      // pass the limit.
      total = produced > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + produced;
      // Checked before writing, so the part file never grows past the maximum however far a small
      // archive expands.
      if (total > kFfmpegMaximumBytes) return base::fail(std::string(dd::kVerify));
      if (produced > 0 &&
          !os::write_all(out, std::string_view(reinterpret_cast<const char*>(output.data()), produced))) {
        return dd::dependency_storage_error();
      }
    } while (s.avail_out == 0 && !ended);
  }
  // The lower limit can only be judged at the end, when the bytes are already on disk; write_part
  // removes them.
  if (total < kFfmpegMinimumBytes) return base::fail(std::string(dd::kVerify));
  return {};
}

// The part file is truncated in place when an earlier one is there: it is
// this install's own name beside the runtime.
base::Status write_part(os::ReadableFile& archive, os::Folder& folder, const std::string& part) {
  auto out = folder.open_for_writing(part, 0755, true);
  if (!out) return dd::dependency_storage_error();
  // Closes and removes the part file but hands back the first error, so a cleanup problem cannot
  // hide the cause.
  auto failed = [&](base::Status error) {
    base::ignore_result((*out)->close(), "cleanup; the failure is returned");
    base::ignore_result(folder.remove(part), "cleanup; the failure is returned");
    return error;
  };
  // A truncated older file keeps its mode; the new executable must be runnable.
  if (!(*out)->set_mode(0755)) return failed(dd::dependency_storage_error());
  if (auto written = decompress_first_member(archive, **out); !written) return failed(written);
  if (!(*out)->sync()) return failed(dd::dependency_storage_error());
  // Must be closed before the probe runs it: Linux refuses to execute a file that is open for
  // writing.
  if (!(*out)->close()) return failed(dd::dependency_storage_error());
  return {};
}

os::OsResult<std::unique_ptr<os::ReadableFile>> open_archive(os::Env& env, const std::filesystem::path& archive) {
  auto folder = env.open_folder(archive.parent_path(), {.follow = os::Follow::Yes});
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->open_file(archive.filename().native());
}

}  // namespace

// The suffix is added to the whole name, so "/a/ffmpeg" gives "/a/ffmpeg.part" in the same folder.
std::filesystem::path ffmpeg_part_path(const std::filesystem::path& managed) {
  return std::filesystem::path(managed.native() + ".part");
}

std::filesystem::path ffmpeg_previous_path(const std::filesystem::path& managed) {
  return std::filesystem::path(managed.native() + ".previous");
}

base::Status install_ffmpeg_archive(os::Env& env, const std::filesystem::path& archive,
                                    const std::filesystem::path& managed) {
  const auto part = ffmpeg_part_path(managed);
  const std::string name = managed.filename().native();
  const std::string part_name = part.filename().native();
  const std::string previous_name = ffmpeg_previous_path(managed).filename().native();
  auto source = open_archive(env, archive);
  if (!source) return base::fail("Cannot open FFmpeg archive: " + source.error().text());
  auto opened = env.open_folder(managed.parent_path(), {.follow = os::Follow::Yes});
  if (!opened) return dd::dependency_storage_error();
  os::Folder& folder = **opened;
  if (auto written = write_part(**source, folder, part_name); !written) return written;

  // Probed under the part name, so a broken download never displaces a working executable.
  if (!probe_ffmpeg(env, part, "managed")) {
    base::ignore_result(folder.remove(part_name), "cleanup; the validation failure is returned");
    return base::fail("FFmpeg executable validation failed");
  }
  // One backup is kept: the runtime before this one.
  if (folder.file_info(name, os::Follow::No) && folder.file_info(previous_name, os::Follow::No) &&
      !folder.remove(previous_name)) {
    return base::fail("Cannot clear FFmpeg backup");
  }
  auto swapped = os::swap_into_place(folder, part_name, name, previous_name);
  if (!swapped) {
    // MoveAside means the current executable could not be set aside; other steps concern the new
    // file and carry the system's text.
    if (swapped.error().step == os::SwapStep::MoveAside) return base::fail("Cannot back up FFmpeg runtime");
    return base::fail("Cannot install FFmpeg runtime: " + swapped.error().error.text());
  }
  if (!probe_ffmpeg(env, managed, "managed")) {
    // The rejected file has to go first, because the move back does not replace an existing name.
    base::ignore_result(folder.remove(name), "the validation failure is returned");
    // Without an executable set aside in this swap there is nothing to restore, and the managed
    // name stays empty.
    if (*swapped)
      base::ignore_result(os::publish_folder_no_replace(folder, previous_name, name),
                          "the validation failure is returned; a runtime that cannot move back stays as the backup");
    return base::fail("FFmpeg executable validation failed");
  }
  return {};
}

}  // namespace native_runtime::dependencies
