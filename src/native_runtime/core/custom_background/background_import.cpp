#include "native_runtime/core/custom_background/background_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "os/fd.h"
#include "payload/write.h"

namespace native_runtime::core::custom_background {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPublishedPrefix = "background-";
constexpr std::string_view kPartInfix = ".part.";

std::mutex& import_lock() {
  static std::mutex mutex;
  return mutex;
}

struct MediaKind {
  BackgroundMediaType type;
  std::uint64_t limit;
  std::string_view limit_text;
};

std::optional<MediaKind> media_kind_of(std::string_view lower_extension) {
  static constexpr std::string_view images[] = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
  static constexpr std::string_view videos[] = {"mp4", "webm", "mov", "ogg", "ogv"};
  if (std::find(std::begin(images), std::end(images), lower_extension) != std::end(images)) {
    return MediaKind{BackgroundMediaType::Image, kMaxBackgroundImageBytes, "250"};
  }
  if (std::find(std::begin(videos), std::end(videos), lower_extension) != std::end(videos)) {
    return MediaKind{BackgroundMediaType::Video, kMaxBackgroundVideoBytes, "500"};
  }
  return std::nullopt;
}

// The text after the last dot of a file name; none without a dot or when the
// name's only dot is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string error_text(const std::error_code& error) { return base::os_error_text(error.value()); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Deletes every earlier published background; ".part." files of other imports stay.
void remove_stale_backgrounds(const fs::path& folder, const fs::path& published) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    const fs::path& entry = it->path();
    if (entry == published) continue;
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || type_error || it->is_symlink(type_error)) continue;
    if (!is_stale_background_file(entry.filename().native())) continue;
    remove_quietly(entry);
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
  return "error";
}

base::Result<fs::path> resolve_background_folder(const BackgroundHost& host) {
  if (!host.app_data_dir) return base::fail("Cannot find application data folder: no application data folder");
  auto dir = host.app_data_dir();
  if (!dir) return base::fail("Cannot find application data folder: " + dir.error());
  return *dir / kBackgroundFolderName;
}

std::string background_job_id(const std::optional<std::string>& job_id) {
  if (!job_id) return std::string(kDefaultJobId);
  const std::string_view trimmed = base::trim_unicode(*job_id);
  if (trimmed.empty()) return std::string(kDefaultJobId);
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
  (void)host.emit(kImportProgressEvent, payload::to_json(payload));
}

base::Result<fs::path> temporary_background_path(const fs::path& published) {
  const fs::path parent = published.parent_path();
  const std::string name = published.filename().native();
  const auto extension = extension_of(name);
  if (parent.empty() || name.empty() || !extension || extension->empty()) {
    return base::fail("Cannot prepare temporary background path");
  }
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension->size() - 1);
  if (stem.empty() || !base::is_valid_utf8(stem) || !base::is_valid_utf8(*extension)) {
    return base::fail("Cannot prepare temporary background path");
  }
  return parent / (std::string(stem) + std::string(kPartInfix) + std::string(*extension));
}

bool is_stale_background_file(std::string_view file_name) {
  return base::is_valid_utf8(file_name) && file_name.size() > 10 && file_name.starts_with(kPublishedPrefix) &&
         file_name.find(kPartInfix) == std::string_view::npos;
}

base::Status copy_background_image(const ImportProgressSender& progress, const fs::path& source,
                                   const fs::path& temporary, std::uint64_t source_size) {
  os::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return base::fail("Cannot read background file: " + base::last_os_error_text());
  os::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return base::fail("Cannot prepare background file: " + base::last_os_error_text());

  const auto percent_of = [source_size](std::uint64_t copied) {
    if (source_size == 0) return 0.0;
    return std::min(0.96, static_cast<double>(copied) / static_cast<double>(source_size) * 0.96);
  };
  progress(BackgroundImportPhase::Copying, 0.0, 0, source_size);

  std::vector<char> buffer(kCopyChunkBytes);
  std::uint64_t copied = 0;
  std::uint64_t since_event = 0;
  std::uint64_t last_event_ms = base::monotonic_millis();
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail("Cannot read background file: " + base::last_os_error_text());
    }
    if (n == 0) break;
    const auto length = static_cast<std::uint64_t>(n);
    if (auto written = os::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return base::fail("Cannot import background file: " + written.error());
    }
    copied = copied > UINT64_MAX - length ? UINT64_MAX : copied + length;
    since_event = since_event > UINT64_MAX - length ? UINT64_MAX : since_event + length;
    const std::uint64_t now = base::monotonic_millis();
    if (copied >= source_size || since_event >= kCopyProgressBytes || now - last_event_ms >= kCopyProgressMillis) {
      progress(BackgroundImportPhase::Copying, percent_of(copied), copied, source_size);
      since_event = 0;
      last_event_ms = now;
    }
  }
  if (::fsync(out.get()) != 0) return base::fail("Cannot finish importing background: " + base::last_os_error_text());
  if (::close(out.release()) != 0) {
    return base::fail("Cannot finish importing background: " + base::last_os_error_text());
  }
  return {};
}

base::Result<ImportedBackground> import_custom_background(const BackgroundHost& host, const os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg_locator,
                                                          const std::string& source_path,
                                                          const std::optional<std::string>& job_id_argument) {
  const std::string job_id = background_job_id(job_id_argument);
  std::lock_guard lock(import_lock());

  if (source_path.find('\0') != std::string::npos) return base::fail("Invalid background file");
  auto canonical = data_folder::canonicalize(source_path);
  if (!canonical) return base::fail("Cannot access background file: " + canonical.error());
  struct stat source_stat {};
  if (::stat(canonical->c_str(), &source_stat) != 0) {
    return base::fail("Cannot read background file: " + base::last_os_error_text());
  }
  if (!S_ISREG(source_stat.st_mode)) return base::fail("Background must be a file");

  const std::string file_name = canonical->filename().native();
  const auto extension = extension_of(file_name);
  if (!extension || !base::is_valid_utf8(*extension)) return base::fail("Unsupported background file");
  const std::string lower_extension = base::ascii_lower(*extension);
  const auto kind = media_kind_of(lower_extension);
  if (!kind) return base::fail("Unsupported background format");
  const auto source_size = static_cast<std::uint64_t>(source_stat.st_size);
  const std::string media_name(media_type_name(kind->type));
  if (source_size > kind->limit) {
    return base::fail("Background " + media_name + " must be no larger than " + std::string(kind->limit_text) + "MB");
  }

  const auto send = [&](BackgroundImportPhase phase, double percent, std::optional<std::uint64_t> bytes,
                        std::optional<std::uint64_t> total) {
    emit_background_import_progress(host, job_id, phase, percent, kind->type, bytes, total);
  };
  send(BackgroundImportPhase::Prepare, 0.0, std::nullopt, source_size);

  auto folder = resolve_background_folder(host);
  if (!folder) return base::fail(folder.error());
  std::error_code folder_error;
  fs::create_directories(*folder, folder_error);
  if (folder_error) return base::fail("Cannot prepare background folder: " + error_text(folder_error));

  const std::uint64_t stamp = base::unix_time_nanos();
  const std::string stored_extension = kind->type == BackgroundMediaType::Image ? lower_extension : "mp4";
  const fs::path published = *folder / (std::string(kPublishedPrefix) + std::to_string(stamp) + "." + stored_extension);
  auto temporary = temporary_background_path(published);
  if (!temporary) return base::fail(temporary.error());

  // Whatever ends the import early, the temporary file does not outlive it.
  struct TemporaryGuard {
    fs::path path;
    bool armed = true;
    ~TemporaryGuard() {
      if (armed) remove_quietly(path);
    }
  } guard{*temporary};

  std::optional<std::string> failed;
  if (kind->type == BackgroundMediaType::Image) {
    if (auto copied = copy_background_image(send, *canonical, *temporary, source_size); !copied) {
      failed = copied.error();
    }
  } else {
    auto ffmpeg = ffmpeg_locator.require_path();
    if (!ffmpeg) return base::fail(ffmpeg.error());
    std::error_code type_error;
    if (!fs::is_regular_file(*ffmpeg, type_error)) {
      return base::fail("Background video conversion requires the bundled FFmpeg engine");
    }
    auto converted = convert_background_video(env, *ffmpeg, *canonical, *temporary, [&](BackgroundImportPhase phase,
                                                                                    double percent) {
      send(phase, percent, std::nullopt, std::nullopt);
    });
    if (!converted) {
      if (converted.error().worker_failed) return base::fail(std::string(kImportWorkerFailed) + converted.error().text);
      failed = converted.error().text;
    }
  }
  if (failed) {
    remove_quietly(*temporary);
    send(BackgroundImportPhase::Error, 1.0, std::nullopt, source_size);
    return base::fail(std::move(*failed));
  }

  send(BackgroundImportPhase::Verify, 0.98, std::nullopt, source_size);
  struct stat written {};
  if (::lstat(temporary->c_str(), &written) != 0) {
    return base::fail("Cannot read imported background: " + base::last_os_error_text());
  }
  const auto written_size = static_cast<std::uint64_t>(written.st_size);
  if (!S_ISREG(written.st_mode) || written_size == 0 || written_size > kind->limit) {
    return base::fail("Imported background " + media_name + " must be a non-empty file no larger than " +
                      std::string(kind->limit_text) + "MB");
  }
  if (::rename(temporary->c_str(), published.c_str()) != 0) {
    const std::string reason = base::last_os_error_text();
    remove_quietly(*temporary);
    send(BackgroundImportPhase::Error, 1.0, std::nullopt, source_size);
    return base::fail("Cannot publish imported background: " + reason);
  }
  guard.armed = false;

  remove_stale_backgrounds(*folder, published);
  send(BackgroundImportPhase::Complete, 1.0, written_size, written_size);
  return ImportedBackground{base::utf8_lossy(published.native()), media_name};
}

}  // namespace native_runtime::core::custom_background
