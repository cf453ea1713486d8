/*
 * Manages the application's own ffmpeg copy: fetches it, unpacks it, reports on whatever ffmpeg
 * the locator finds, and deletes it. A download runs in a fixed order: claim the process-wide
 * flag, prepare the folder, fetch into a part file, install from that part, drop the locator's
 * cache, then detect. Download and removal share the flag, so the second of two overlapping calls
 * fails at once instead of waiting. Install and detection jobs run through the global runtime's
 * spawn_blocking, and the caller waits for them with join.
 */
#include "native_runtime/dependencies/ffmpeg_runtime.h"

#include <array>
#include <system_error>

#include "base/runtime.h"
#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/dependencies/ffmpeg_install.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/env.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/download.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/progress.h"

namespace native_runtime::dependencies {

namespace {

namespace dd = platform::dependency_download;

constexpr std::array<std::string_view, 5> kAcceptedSources = {"auto", "china", "official", "auto-china",
                                                              "auto-official"};

// An empty emitter is allowed and yields no events. The last field stays empty here; it holds
// extraction counts, which this runtime does not report.
void emit_progress(const EventEmitter& emit, std::uint64_t downloaded, std::uint64_t total, std::string_view phase) {
  if (!emit) return;
  emit(kFfmpegProgressEvent,
       payload::to_json(dd::DependencyDownloadProgress{downloaded, total, std::string(phase), std::nullopt}));
}

}  // namespace

// A function-local static gives the whole process one flag, so two FfmpegRuntime objects still
// exclude each other.
base::ExclusiveFlag& ffmpeg_download_in_progress() {
  static base::ExclusiveFlag flag;
  return flag;
}

base::Result<std::vector<dd::DownloadMirror>> ffmpeg_download_mirrors(const dd::DownloadSettings& downloads,
                                                                      std::string_view source) {
  // " Auto-China " is reduced to "auto-china" and accepted. The name only has to be in the list;
  // it does not influence which mirrors are returned.
  const std::string name = base::ascii_lower(base::trim_unicode(source));
  for (std::string_view accepted : kAcceptedSources) {
    if (name == accepted) return downloads.mirrors(downloads.ffmpeg.relative_path);
  }
  return base::fail("Unknown FFmpeg download source");
}

base::Result<std::filesystem::path> FfmpegRuntime::runtime_dir() const {
  auto product = core::data_folder::product_data_dir(env_);
  if (!product) return base::fail(product.error());
  return *product / "ffmpeg";
}

base::Result<RuntimeStatus> FfmpegRuntime::download(const EventEmitter& emit, const std::optional<std::string>& source) {
  // Held until this function returns, so the flag also covers installing and the final detection.
  const auto in_progress = ffmpeg_download_in_progress().try_acquire();
  if (!in_progress) return base::fail(std::string(kFfmpegBusy));
  std::atomic<bool>& cancelled = dd::ffmpeg_download_cancelled();
  // Cleared only after the flag is claimed. Clearing it earlier would let a rejected second call
  // wipe out a cancel meant for the download already running.
  cancelled.store(false);

  auto dir = runtime_dir();
  if (!dir) return base::fail(dir.error());
  if (auto made = env_.create_directories(*dir); !made) {
    return base::fail("Cannot create FFmpeg runtime directory: " + made.error().text());
  }
  base::ignore_result(env_.remove(*dir / kFfmpegLegacyPartName), "an old part that stays is only a leftover");

  auto mirrors = ffmpeg_download_mirrors(downloads_, source.value_or("auto"));
  if (!mirrors) return base::fail(mirrors.error());

  const dd::DependencyArtifact artifact = downloads_.ffmpeg;
  auto client = dd::HttpClient::create({artifact.user_agent, artifact.connect_timeout, downloads_.proxy});
  if (!client) return base::fail("Cannot initialize FFmpeg download: " + client.error());

  const std::filesystem::path part = *dir / kFfmpegDownloadPartName;
  dd::DependencyDownload download;
  download.mirrors = std::move(*mirrors);
  download.part_path = part;
  download.expected_size = artifact.size;
  download.expected_sha256 = artifact.sha256;
  download.cancel = &cancelled;
  download.client = &*client;
  download.wait_timeout = downloads_.wait_timeout;
  // Captures `emit` by reference, so this callback must not be used after download() returns.
  download.progress = [&](std::uint64_t done, std::uint64_t total, std::string_view phase) {
    emit_progress(emit, done, total, phase);
  };
  download.interrupted_prefix = "FFmpeg download interrupted: ";
  download.verify_failure_prefix = "Cannot verify FFmpeg package: ";
  download.final_failure_prefix = "Cannot download FFmpeg: ";
  if (auto done = dd::download_dependency(download); !done) return base::fail(done.error());
  // A cancel that arrives just after the transfer has finished still stops here, before anything
  // is installed. From here on this function no longer reads the flag.
  if (cancelled.load()) return base::fail(std::string(dd::kCancelled));

  emit_progress(emit, artifact.size, artifact.size, "installing");
  auto managed = locator_.managed_path();
  if (!managed) return base::fail(managed.error());
  // Two results are nested: the outer one fails when the job itself faults, the inner one when the
  // installer refuses the archive. Either failure returns before the part file is removed.
  auto installed = base::Runtime::global()
                       .spawn_blocking([this, part, target = *managed] { return install_ffmpeg_archive(env_, part, target); })
                       .join();
  if (!installed) return base::fail("Cannot install FFmpeg runtime: " + installed.error().text());
  if (!*installed) return base::fail(installed->error());

  base::ignore_result(env_.remove(part), "the runtime is installed; a part that stays is only a leftover");
  emit_progress(emit, artifact.size, artifact.size, "complete");
  // Must come before detect(), so that the answer comes from a new search. That search reports
  // whichever ffmpeg the locator finds, which need not be the copy just installed.
  locator_.reset_cache();
  return detect();
}

base::Result<RuntimeStatus> FfmpegRuntime::detect() {
  auto status = base::Runtime::global().spawn_blocking([this] { return locator_.runtime_status(); }).join();
  if (!status) return base::fail("Cannot detect FFmpeg runtime");
  return std::move(*status);
}

base::Result<bool> FfmpegRuntime::check() {
  // A faulted job counts as "not found", which is why this call has no error path.
  auto found = base::Runtime::global().spawn_blocking([this] { return locator_.require_path().has_value(); }).join();
  return found && *found;
}

base::Status FfmpegRuntime::remove() {
  const auto in_progress = ffmpeg_download_in_progress().try_acquire();
  if (!in_progress) return base::fail(std::string(kFfmpegBusy));
  dd::ffmpeg_download_cancelled().store(false);
  auto dir = runtime_dir();
  if (!dir) return base::fail(dir.error());
  std::error_code ec;
  (void)std::filesystem::status(*dir, ec);
  // A missing folder sets `ec`, so removing a runtime that was never installed succeeds. Otherwise
  // the whole folder goes, including any part file in it.
  if (!ec) {
    std::filesystem::remove_all(*dir, ec);
    if (ec) return base::fail("Cannot delete FFmpeg runtime: " + base::os_error_text(ec.value()));
  }
  locator_.reset_cache();
  return {};
}

}  // namespace native_runtime::dependencies
