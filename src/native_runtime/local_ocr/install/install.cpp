#include "native_runtime/local_ocr/install/install.h"

#include <cerrno>
#include <memory>
#include <variant>

#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "native_runtime/local_ocr/package/model_files.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/record.h"
#include "payload/write.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/http_client.h"
#include "platform/dependency_download/part_file.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"

namespace native_runtime::local_ocr::install {
namespace {
struct ProgressPayload {
  std::string phase;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
}  // namespace
}  // namespace native_runtime::local_ocr::install

template <>
struct payload::RecordTraits<native_runtime::local_ocr::install::ProgressPayload> {
  using T = native_runtime::local_ocr::install::ProgressPayload;
  static constexpr std::string_view name = "OcrProgress";
  static constexpr auto fields = std::tuple{payload::field("phase", &T::phase), payload::field("received", &T::received),
                                            payload::field("total", &T::total)};
};

namespace native_runtime::local_ocr::install {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
namespace pkg = package;

constexpr std::string_view kLogTarget = "native_runtime::local_ocr::install";

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }
base::Status storage() { return fail_with(pkg::kStorageError); }

// How one attempt at one file ended.
struct Done {};            // the partial file is complete and verified
struct NextSource {        // this source failed; try the next
  std::string error;
};
struct Retry {};           // a resumed file failed its digest: once more from empty
using Attempt = std::variant<Done, NextSource, Retry>;

// An error that ends the install, or an attempt's outcome.
using AttemptResult = base::Result<Attempt>;

AttemptResult ended(std::string code) { return base::fail(std::move(code)); }

struct FileJob {
  const pkg::File& file;
  fs::path partial;
  std::string partial_name;
  std::uint64_t received_before = 0;  // bytes of the files already in place
};

// Following links, as the resume offset is read; 0 when it cannot be read.
std::uint64_t partial_length(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::Yes);
  return info ? info->size : 0;
}

AttemptResult attempt_file(OcrInstallTools& tools, const dd::HttpClient& client, os::Folder& staging,
                           const std::string& url, FileJob& job, bool first_attempt, const std::atomic<bool>& cancel,
                           OcrProgressHolder& progress) {
  const std::uint64_t bytes = job.file.bytes;
  if (cancel.load()) return ended(std::string(kCancelledError));
  std::uint64_t offset = partial_length(tools.env, job.partial);
  if (offset > bytes) {
    if (!tools.env.remove(job.partial)) return ended(std::string(pkg::kStorageError));
    offset = 0;
  }
  auto transfer = client.send_get(url, offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt);
  if (!transfer) return NextSource{std::string(kDownloadError)};
  // A shared-downloader code: a cancel ends the install, anything else moves on.
  auto judge = [](const std::string& code) -> AttemptResult {
    std::string mapped = map_ocr_download_error(code);
    if (mapped == kDownloadError) return NextSource{std::move(mapped)};
    return ended(std::move(mapped));
  };
  auto reply = dd::await_dependency_response(cancel, **transfer, tools.wait_timeout);
  if (!reply) return judge(reply.error());
  auto start = dd::check_download_response(*reply, offset, bytes);
  if (!start) return judge(start.error());

  const bool append = *start != 0;
  auto opened = tools.runtime
                    .spawn_blocking([&staging, &job, append]() -> os::OsResult<std::unique_ptr<os::WritableFile>> {
                      auto file = staging.open_for_writing(job.partial_name, 0644, !append);
                      if (!file || !append) return file;
                      // Appending: the reply continues the partial file at its end.
                      auto size = staging.file_info(job.partial_name, os::Follow::No);
                      if (!size) return std::unexpected(size.error());
                      if (auto moved = (*file)->seek(size->size); !moved) return std::unexpected(moved.error());
                      return file;
                    })
                    .join();
  if (!opened || !*opened) return ended(std::string(pkg::kStorageError));
  std::unique_ptr<os::WritableFile> file = std::move(**opened);

  std::uint64_t count = *start;
  std::uint64_t last_event = tools.env.monotonic_millis();
  while (true) {
    auto piece = dd::await_dependency_chunk(cancel, **transfer, tools.wait_timeout);
    if (!piece) {
      base::ignore_result(file->close(), "the attempt has failed already");
      return judge(piece.error());
    }
    if (!*piece) break;
    if (cancel.load()) {
      base::ignore_result(file->close(), "the install is cancelled; the partial file stays for a resume");
      return ended(std::string(kCancelledError));
    }
    const std::span<const std::uint8_t> chunk = **piece;
    count += chunk.size();
    if (count > bytes) {
      base::ignore_result(file->close(), "the attempt has failed already");
      return NextSource{std::string(kDownloadError)};
    }
    if (!os::write_all(*file, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      base::ignore_result(file->close(), "the write failure is reported");
      return ended(std::string(pkg::kStorageError));
    }
    const std::uint64_t now = tools.env.monotonic_millis();
    if (now - last_event >= kProgressIntervalMillis) {
      emit_ocr_progress(tools, progress, "download", job.received_before + count);
      last_event = now;
    }
  }
  if (!file->sync()) {
    base::ignore_result(file->close(), "the flush failure is reported");
    return ended(std::string(pkg::kStorageError));
  }
  if (!file->close()) return ended(std::string(pkg::kStorageError));
  if (count != bytes) return NextSource{std::string(kDownloadError)};

  auto complete = dd::finish_dependency_download(job.partial, job.file.sha256, bytes);
  if (!complete) return ended(map_ocr_download_error(complete.error()));
  if (*complete) return Done{};
  // The mismatching file is gone; a resumed one gets one fresh attempt.
  if (append && first_attempt) return Retry{};
  return NextSource{std::string(pkg::kChecksumError)};
}

base::Status download_file(OcrInstallTools& tools, const dd::HttpClient& client, os::Folder& staging,
                           const fs::path& staging_path, const std::vector<std::string>& sources, FileJob& job,
                           const std::atomic<bool>& cancel, OcrProgressHolder& progress) {
  if (cancel.load()) return fail_with(kCancelledError);
  if (auto info = tools.env.file_info(job.partial, os::Follow::No); info) {
    if (info->kind != os::FileKind::Regular) return storage();
  } else if (info.error().code != ENOENT) {
    return storage();
  }
  auto complete = dd::finish_dependency_download(job.partial, job.file.sha256, job.file.bytes);
  if (!complete) return base::fail(map_ocr_download_error(complete.error()));
  std::string last_error(kDownloadError);
  const std::string path = ocr_download_path(job.file.name);
  for (const std::string& source : sources) {
    if (*complete) break;
    const std::string url = source + "/" + path;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto outcome = attempt_file(tools, client, staging, url, job, attempt == 0, cancel, progress);
      if (!outcome) return base::fail(outcome.error());
      if (std::holds_alternative<Done>(*outcome)) {
        *complete = true;
        break;
      }
      if (auto* next = std::get_if<NextSource>(&*outcome)) {
        last_error = next->error;
        break;
      }
      last_error = std::string(pkg::kChecksumError);  // Retry: the second attempt starts from empty
    }
  }
  if (!*complete) return base::fail(last_error);
  if (cancel.load()) return fail_with(kCancelledError);

  const fs::path target = staging_path / job.file.name;
  if (auto info = tools.env.file_info(target, os::Follow::No); info) {
    if (info->kind != os::FileKind::Regular || !tools.env.remove(target)) return storage();
  } else if (info.error().code != ENOENT) {
    return storage();
  }
  if (!tools.env.rename(job.partial, target)) return storage();
  emit_ocr_progress(tools, progress, "download", job.received_before + job.file.bytes);
  return base::ok();
}

base::Status write_whole(os::Folder& folder, std::string_view name, std::string_view content) {
  auto file = folder.open_for_writing(name, 0644, true);
  if (!file) return storage();
  if (!os::write_all(**file, content) || !(*file)->sync()) {
    base::ignore_result((*file)->close(), "the write failure is reported");
    return storage();
  }
  if (!(*file)->close()) return storage();
  return base::ok();
}

bool exists(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::No);
  return info || info.error().code != ENOENT;
}

base::Status swap_in(os::Env& env, const fs::path& ocr_root, const std::string& staging_name) {
  const std::string model_name(pkg::kOcrPackageVersion);
  const std::string previous_name = std::string(pkg::kPreviousPrefix) + model_name;
  auto root = env.open_folder(ocr_root, {.follow = os::Follow::No});
  if (!root) return storage();
  if (exists(env, ocr_root / previous_name)) {
    if (auto real = pkg::ensure_ocr_directory(env, ocr_root / previous_name); !real) return real;
    if (!os::remove_tree_reporting(**root, previous_name)) return storage();
  }
  if (exists(env, ocr_root / model_name)) {
    if (auto real = pkg::ensure_ocr_directory(env, ocr_root / model_name); !real) return real;
  }
  // The old model folder moves aside, the new one takes its name; a failed
  // second move puts the old one back.
  auto swapped = os::swap_into_place(**root, staging_name, model_name, previous_name);
  if (!swapped) {
    base::log::warn(kLogTarget, "the model folder swap failed: " + swapped.error().error.text());
    return storage();
  }
  if (*swapped) os::remove_tree(**root, previous_name);
  return base::ok();
}

}  // namespace

std::string ocr_download_path(std::string_view file_name) {
  return "models/ocr/" + std::string(pkg::kOcrEngineId) + "/" + std::string(pkg::kOcrPackageVersion) + "/" +
         std::string(file_name);
}

bool ocr_package_downloadable(const dd::DownloadSettings& downloads) {
  for (const pkg::File& file : pkg::ocr_manifest().files) {
    if (!downloads.holds(ocr_download_path(file.name), file.bytes, file.sha256)) return false;
  }
  return true;
}

std::string map_ocr_download_error(std::string_view code) {
  if (code == dd::kStorage) return std::string(pkg::kStorageError);
  if (code == dd::kCancelled) return std::string(kCancelledError);
  return std::string(kDownloadError);
}

void emit_ocr_progress(OcrInstallTools& tools, OcrProgressHolder& holder, std::string_view phase,
                       std::uint64_t received) {
  const std::string text =
      payload::to_json(ProgressPayload{std::string(phase), received, pkg::ocr_download_total_bytes()});
  {
    std::lock_guard lock(holder.mutex);
    holder.value = payload::parse_written(text);
  }
  if (tools.emit_to) tools.emit_to(kMainWindow, kProgressEvent, text);
}

base::Status test_ocr_engine(OcrInstallTools& tools, const fs::path& model_folder) {
  if (auto verified = pkg::verify_ocr_model_files(tools.env, model_folder); !verified) return verified;
  auto opened = engine::open_ocr_engine(tools.loader, tools.env, model_folder);
  if (!opened) return base::fail(opened.error());
  return base::ok();
}

base::Status install_ocr_models(OcrInstallTools& tools, const fs::path& ocr_root,
                                const std::vector<std::string>& sources, const std::atomic<bool>& cancel,
                                OcrProgressHolder& progress, engine::OcrEngineSlot& slot) {
  if (auto made = pkg::ensure_ocr_directory(tools.env, ocr_root); !made) return made;
  const std::string staging_name = std::string(pkg::kStagingPrefix) + std::string(pkg::kOcrPackageVersion);
  const fs::path staging_path = ocr_root / staging_name;
  if (auto made = pkg::ensure_ocr_directory(tools.env, staging_path); !made) return made;
  auto staging = tools.env.open_folder(staging_path, {.follow = os::Follow::No});
  if (!staging) return storage();

  auto client = dd::HttpClient::create({"", kConnectTimeout, tools.proxy});
  if (!client) return fail_with(kDownloadError);

  std::uint64_t received = 0;
  for (const pkg::File& file : pkg::ocr_manifest().files) {
    const std::string partial_name = fs::path(file.name).replace_extension("part").native();
    FileJob job{file, staging_path / partial_name, partial_name, received};
    if (auto done = download_file(tools, *client, **staging, staging_path, sources, job, cancel, progress); !done) {
      return done;
    }
    received += file.bytes;
  }
  emit_ocr_progress(tools, progress, "testing", received);
  if (cancel.load()) return fail_with(kCancelledError);

  auto tested = tools.runtime.spawn_blocking([&tools, &staging_path] { return test_ocr_engine(tools, staging_path); })
                    .join();
  if (!tested) return fail_with(kModelLoadError);
  if (!*tested) return *tested;
  if (cancel.load()) return fail_with(kCancelledError);

  // "ready" last: it marks the folder complete.
  for (const auto& [name, content] : {std::pair{pkg::kLicenceFile, pkg::kOcrLicenceText},
                                      std::pair{pkg::kManifestFile, pkg::kOcrManifestText},
                                      std::pair{pkg::kReadyFile, pkg::kOcrManifestText}}) {
    if (auto written = write_whole(**staging, name, content); !written) return written;
  }
  staging->reset();
  {
    std::lock_guard lock(slot.mutex);
    slot.engine.reset();
  }
  if (auto swapped = swap_in(tools.env, ocr_root, staging_name); !swapped) return swapped;
  emit_ocr_progress(tools, progress, "ready", received);
  return base::ok();
}

}  // namespace native_runtime::local_ocr::install
