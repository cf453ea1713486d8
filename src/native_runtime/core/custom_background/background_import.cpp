/*
 * Imports a picture or video as the custom background. The source is opened, its kind and size are
 * checked, and a picture is copied, or a video converted by FFmpeg, into a ".part." file in the
 * background folder. That file is checked and renamed to its published name, and then the earlier
 * backgrounds are deleted. A process-wide lock is held for the whole import, and progress goes to
 * the windows along the way. The order matters: until the rename succeeds, the previous background
 * is still in place.
 */
#include "native_runtime/core/custom_background/background_import.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"
#include "native_runtime/core/custom_background/video_conversion.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/write.h"

namespace native_runtime::core::custom_background {

namespace fs = std::filesystem;

namespace {

// temporary_background_path writes the infix and is_stale_background_file looks for it, so both
// must keep using the same constants.
constexpr std::string_view kPublishedPrefix = "background-";
constexpr std::string_view kPartInfix = ".part.";

// Imports wait for one another here, so one import's cleanup cannot delete a file another has just
// published and is about to return.
std::mutex& import_lock() {
  static std::mutex mutex;
  return mutex;
}

// The limit in bytes and the same limit as the figure shown before "MB" in messages; change them
// together.
struct MediaKind {
  BackgroundMediaType type;
  std::uint64_t limit;
  std::string_view limit_text;
};

// Expects the extension in ASCII lower case. One that is in neither list gives none, which the
// import reports as an unsupported format.
std::optional<MediaKind> media_kind_of(std::string_view lower_extension) {
  const auto& images = kBackgroundImageExtensions;
  const auto& videos = kBackgroundVideoExtensions;
  if (std::find(images.begin(), images.end(), lower_extension) != images.end()) {
    return MediaKind{BackgroundMediaType::Image, kMaxBackgroundImageBytes, "250"};
  }
  if (std::find(videos.begin(), videos.end(), lower_extension) != videos.end()) {
    return MediaKind{BackgroundMediaType::Video, kMaxBackgroundVideoBytes, "500"};
  }
  return std::nullopt;
}

// The text after the last dot of a file name; none without a dot or when the
// name's only dot is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz" and ".png" gives none, while "photo." gives an empty extension, which
  // callers must handle apart from none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Deletes every earlier published background; ".part." files of other imports stay.
void remove_stale_backgrounds(os::Folder& folder, std::string_view published) {
  auto names = folder.list();
  // Old files then stay until a later import clears them; the new background is already published.
  if (!names) return;
  for (const auto& name : *names) {
    if (name == published || !is_stale_background_file(name)) continue;
    // Looked at without following links, so a link or a folder with a matching name is left alone.
    auto info = folder.file_info(name, os::Follow::No);
    if (!info || info->kind != os::FileKind::Regular) continue;
    base::ignore_result(folder.remove(name), "cleanup; the failure is returned");
  }
}

}  // namespace

std::string_view media_type_name(BackgroundMediaType type) {
  return type == BackgroundMediaType::Image ? "image" : "video";
}

std::string_view phase_name(BackgroundImportPhase phase) {
  switch (phase) {
    case BackgroundImportPhase::Prepare: return "prepare";
    case BackgroundImportPhase::Copying: return "copying";
    case BackgroundImportPhase::Probing: return "probing";
    case BackgroundImportPhase::Converting: return "converting";
    case BackgroundImportPhase::Verify: return "verify";
    case BackgroundImportPhase::Complete: return "complete";
    case BackgroundImportPhase::Error: return "error";
  }
  // Reached only by a value outside the enumeration.
  return "error";
}

base::Result<fs::path> resolve_background_folder(const BackgroundHost& host) {
  // An empty function would throw when called, so it is reported as an ordinary failure.
  if (!host.app_data_dir) return base::fail("Cannot find application data folder: no application data folder");
  auto dir = host.app_data_dir();
  if (!dir) return base::fail("Cannot find application data folder: " + dir.error());
  return *dir / kBackgroundFolderName;
}

std::string background_job_id(const std::optional<std::string>& job_id) {
  if (!job_id) return std::string(kDefaultJobId);
  const std::string_view trimmed = base::trim_unicode(*job_id);
  if (trimmed.empty()) return std::string(kDefaultJobId);
  // The cut is counted in code points but made at a byte index, so a character such as "é", two
  // bytes long, counts once and is never split.
  std::size_t index = 0;
  for (std::size_t count = 0; count < kMaxJobIdCharacters && index < trimmed.size(); ++count) {
    base::next_code_point(trimmed, index);
  }
  return std::string(trimmed.substr(0, index));
}

void emit_background_import_progress(const BackgroundHost& host, std::string_view job_id,
                                     BackgroundImportPhase phase, double percent, BackgroundMediaType media_type,
                                     std::optional<std::uint64_t> bytes_copied,
                                     std::optional<std::uint64_t> total_bytes) {
  if (!host.emit) return;
  BackgroundImportProgress payload;
  payload.job_id = std::string(job_id);
  payload.phase = std::string(phase_name(phase));
  payload.percent = std::clamp(percent, 0.0, 1.0);
  payload.media_type = std::string(media_type_name(media_type));
  payload.bytes_copied = bytes_copied;
  payload.total_bytes = total_bytes;
  base::ignore_result(host.emit(kImportProgressEvent, payload::to_json(payload)),
                      "a notice only; a closed window needs none");
}

// background-5.png becomes background-5.part.png in the same folder, so publishing is a rename
// within one folder, and the extension stays last.
base::Result<fs::path> temporary_background_path(const fs::path& published) {
  const fs::path parent = published.parent_path();
  const std::string name = published.filename().native();
  const auto extension = extension_of(name);
  if (parent.empty() || name.empty() || !extension || extension->empty()) {
    return base::fail("Cannot prepare temporary background path");
  }
  // The extra one is the dot: for background-5.png, 16 - 3 - 1 leaves the 12 characters of
  // "background-5".
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension->size() - 1);
  if (stem.empty() || !base::is_valid_utf8(stem) || !base::is_valid_utf8(*extension)) {
    return base::fail("Cannot prepare temporary background path");
  }
  return parent / (std::string(stem) + std::string(kPartInfix) + std::string(*extension));
}

// background-5.png is stale, background-5.part.png is not. The caller has to spare the file it has
// just published, since that matches too.
bool is_stale_background_file(std::string_view file_name) {
  return base::is_valid_utf8(file_name) && file_name.size() > 10 && file_name.starts_with(kPublishedPrefix) &&
         file_name.find(kPartInfix) == std::string_view::npos;
}

// Copies the opened source into the staged file and flushes it. On failure it just returns the
// text; discarding the file and sending the error event are left to the caller.
base::Status copy_background_image(const ImportProgressSender& progress, os::InputFile& in, os::StagedFile& temporary,
                                   std::uint64_t source_size) {
  auto out = temporary.create(0644);
  if (!out) return base::fail("Cannot prepare background file: " + out.error().text());

  const auto percent_of = [source_size](std::uint64_t copied) {
    // Avoids dividing by zero for an empty source. Otherwise copying fills the range up to 0.96,
    // leaving 0.98 for the check and 1.0 for completion: 50 of 200 bytes gives 0.24.
    if (source_size == 0) return 0.0;
    return std::min(0.96, static_cast<double>(copied) / static_cast<double>(source_size) * 0.96);
  };
  progress(BackgroundImportPhase::Copying, 0.0, 0, source_size);

  std::vector<std::uint8_t> buffer(kCopyChunkBytes);
  std::uint64_t copied = 0;
  std::uint64_t since_event = 0;
  std::uint64_t last_event_ms = base::monotonic_millis();
  while (true) {
    auto n = in.read_some(buffer);
    if (!n) return base::fail("Cannot read background file: " + n.error().text());
    // Zero bytes means the end of the input. An empty source leaves the loop on the first pass,
    // and the import refuses the empty result later by its size.
    if (*n == 0) break;
    const auto length = static_cast<std::uint64_t>(*n);
    if (auto written = os::write_all(**out, std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
        !written) {
      return base::fail("Cannot import background file: " + written.error().text());
    }
    // The sums stop at the largest value instead of wrapping round, which would make the progress
    // jump back.
    copied = copied > UINT64_MAX - length ? UINT64_MAX : copied + length;
    since_event = since_event > UINT64_MAX - length ? UINT64_MAX : since_event + length;
    const std::uint64_t now = base::monotonic_millis();
    // An event goes out when the copy is complete, enough bytes have passed or enough time has
    // gone by, whichever comes first; sending one per chunk would flood the windows.
    if (copied >= source_size || since_event >= kCopyProgressBytes || now - last_event_ms >= kCopyProgressMillis) {
      progress(BackgroundImportPhase::Copying, percent_of(copied), copied, source_size);
      since_event = 0;
      last_event_ms = now;
    }
  }
  // Flushed before the caller renames the file, so the published name does not stand for data that
  // was never written out. Close is checked as well because it can still report a write error.
  if (auto synced = (*out)->sync(); !synced) {
    return base::fail("Cannot finish importing background: " + synced.error().text());
  }
  if (auto closed = (*out)->close(); !closed) {
    return base::fail("Cannot finish importing background: " + closed.error().text());
  }
  return {};
}

base::Result<ImportedBackground> import_custom_background(const BackgroundHost& host, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg_locator,
                                                          const std::string& source_path,
                                                          const std::optional<std::string>& job_id_argument) {
  const std::string job_id = background_job_id(job_id_argument);
  std::lock_guard lock(import_lock());

  if (source_path.find('\0') != std::string::npos) return base::fail("Invalid background file");
  auto canonical = data_folder::canonicalize(source_path);
  if (!canonical) return base::fail("Cannot access background file: " + canonical.error());
  // Opened once, and read no further than the size it had then.
  auto source = os::open_input_file(*canonical, os::Follow::No);
  if (!source) {
    if (source.error().not_regular) return base::fail("Background must be a file");
    return base::fail("Cannot read background file: " + os::OsError{source.error().code}.text());
  }

  const std::string file_name = canonical->filename().native();
  const auto extension = extension_of(file_name);
  if (!extension || !base::is_valid_utf8(*extension)) return base::fail("Unsupported background file");
  const std::string lower_extension = base::ascii_lower(*extension);
  const auto kind = media_kind_of(lower_extension);
  if (!kind) return base::fail(std::string(kUnsupportedFormat));
  const std::uint64_t source_size = source->size();
  const std::string media_name(media_type_name(kind->type));
  // Refused before the folder or a temporary file is created.
  if (source_size > kind->limit) {
    return base::fail("Background " + media_name + " must be no larger than " + std::string(kind->limit_text) + "MB");
  }

  const auto send = [&](BackgroundImportPhase phase, double percent, std::optional<std::uint64_t> bytes,
                        std::optional<std::uint64_t> total) {
    emit_background_import_progress(host, job_id, phase, percent, kind->type, bytes, total);
  };
  // The first event of an import. Failures before this point are only returned, as the media type
  // the event carries is not known until the extension was recognised.
  send(BackgroundImportPhase::Prepare, 0.0, std::nullopt, source_size);

  auto folder_path = resolve_background_folder(host);
  if (!folder_path) return base::fail(folder_path.error());
  auto opened = env.open_folder(*folder_path, {.create = true, .follow = os::Follow::Yes});
  if (!opened) return base::fail("Cannot prepare background folder: " + opened.error().text());
  std::shared_ptr<os::Folder> folder = std::move(*opened);

  // The time in nanoseconds gives each import its own name; a name that is taken after all makes
  // the rename below fail rather than overwrite.
  const std::uint64_t stamp = base::unix_time_nanos();
  // Pictures are copied unchanged and keep their extension, while videos are stored as mp4
  // whatever they were before.
  const std::string stored_extension = kind->type == BackgroundMediaType::Image ? lower_extension : "mp4";
  const fs::path published = *folder_path / (std::string(kPublishedPrefix) + std::to_string(stamp) + "." + stored_extension);
  auto temporary_path = temporary_background_path(published);
  if (!temporary_path) return base::fail(temporary_path.error());
  // Whatever ends the import early, the temporary file does not outlive it.
  os::StagedFile temporary(folder, temporary_path->filename().native());

  // Holds the text of a copy or conversion failure, so both media types share the cleanup and the
  // error event below.
  std::optional<std::string> failed;
  if (kind->type == BackgroundMediaType::Image) {
    if (auto copied = copy_background_image(send, *source, temporary, source_size); !copied) {
      failed = copied.error();
    }
  } else {
    auto ffmpeg = ffmpeg_locator.require_path();
    if (!ffmpeg) return base::fail(ffmpeg.error());
    auto engine = env.file_info(*ffmpeg, os::Follow::Yes);
    if (!engine || engine->kind != os::FileKind::Regular) {
      return base::fail("Background video conversion requires the bundled FFmpeg engine");
    }
    // FFmpeg writes the temporary by its path in the folder held open.
    auto where = folder->location();
    if (!where) return base::fail("Cannot prepare background folder: " + where.error().text());
    // The picture copy creates the staged file itself, but here FFmpeg does. Adopting it before
    // the conversion starts covers a partly written output too.
    temporary.adopt();
    auto converted = convert_background_video(env, *ffmpeg, *canonical, *where / temporary.name(),
                                              [&](BackgroundImportPhase phase, double percent) {
                                                send(phase, percent, std::nullopt, std::nullopt);
                                              });
    if (!converted) {
      // A failed worker returns at once with its own prefix and sends no error event; other
      // conversion failures go through the shared path below.
      if (converted.error().worker_failed) return base::fail(std::string(kImportWorkerFailed) + converted.error().text);
      failed = converted.error().text;
    }
  }
  if (failed) {
    // Discarded before the event, so the cleanup has been attempted by the time the windows hear
    // of the failure.
    temporary.discard();
    send(BackgroundImportPhase::Error, 1.0, std::nullopt, source_size);
    return base::fail(std::move(*failed));
  }

  send(BackgroundImportPhase::Verify, 0.98, std::nullopt, source_size);
  auto written = folder->file_info(temporary.name(), os::Follow::No);
  if (!written) return base::fail("Cannot read imported background: " + written.error().text());
  // Judges the file actually produced: a converted video can exceed the limit although its source
  // did not.
  if (written->kind != os::FileKind::Regular || written->size == 0 || written->size > kind->limit) {
    return base::fail("Imported background " + media_name + " must be a non-empty file no larger than " +
                      std::string(kind->limit_text) + "MB");
  }
  const std::string published_name = published.filename().native();
  if (auto renamed = folder->rename_no_replace(temporary.name(), *folder, published_name); !renamed) {
    temporary.discard();
    send(BackgroundImportPhase::Error, 1.0, std::nullopt, source_size);
    return base::fail("Cannot publish imported background: " + renamed.error().text());
  }
  // The temporary name no longer exists after the rename, so the staged file gives up its claim to
  // it.
  temporary.release();

  // Runs only after publishing, so a failed import leaves the earlier background usable.
  remove_stale_backgrounds(*folder, published_name);
  send(BackgroundImportPhase::Complete, 1.0, written->size, written->size);
  auto where = folder->location();
  // Uses the open folder's present location, or the path built earlier if that cannot be found; a
  // lookup failure does not undo a finished import.
  return ImportedBackground{base::utf8_lossy((where ? *where / published_name : published).native()), media_name};
}

}  // namespace native_runtime::core::custom_background
