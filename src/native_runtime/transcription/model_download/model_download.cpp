/*
 * Fetches a whisper model from the catalogue, or confirms the installed copy, and answers with its
 * path and whether it is the current model. A request first takes the shared download lease, then
 * resolves the model and its target path, and only goes to the network if no installed file has
 * the published digest. The transfer writes to a part file, which is renamed into place once
 * verified; the current-model setting is updated after that. The cancel flag is shared with code
 * outside this call and is read during the transfer and once more before the installation.
 * Failures come back as message texts, several with a fixed prefix.
 */
#include "native_runtime/transcription/model_download/model_download.h"

#include <chrono>
#include <filesystem>

#include "base/runtime.h"
#include "base/utf8.h"
#include "native_runtime/transcription/models/model_commands.h"
#include "native_runtime/transcription/models/model_settings.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/http_client.h"
#include "platform/dependency_download/model_download.h"

namespace native_runtime::transcription::model_download {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using payload::ModelDownloadResult;

constexpr std::string_view kCannotVerify = "Cannot verify model: ";
constexpr std::string_view kInterrupted = "Model download interrupted: ";

// Stream errors and an oversized body both start with the same "interrupted" text, while failures
// of the verification job get the "cannot verify" one.
dd::ModelDownloadPolicy whisper_policy() {
  dd::ModelDownloadPolicy policy;
  policy.event_gap = std::chrono::milliseconds(100);
  policy.edge_events = true;
  policy.stream_error_prefix = std::string(kInterrupted);
  policy.oversize_error = std::string(kInterrupted) + std::string(dd::kSize);
  policy.sync_part_file = true;
  policy.retry_key = dd::ModelDownloadPolicy::RetryKey::MirrorId;
  policy.verification = dd::ModelDownloadPolicy::Verification::DigestWithEvent;
  policy.verify_job_prefix = std::string(kCannotVerify);
  return policy;
}

// The lossy conversion is for the text in the answer only; file operations keep using the original
// path.
std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

// After a download: "small" always becomes current, another model only when
// none is configured. Whether the model is current afterwards.
base::Result<bool> apply_current_model_rule(os::Env& env, const models::TranscriptionModel& model) {
  auto configured = models::load_current_transcription_model(env);
  // With "small" configured, downloading another model saves nothing and gives false. With nothing
  // configured, that model is saved and the result is true. Downloading "small" saves it whatever
  // was configured before.
  if (!configured || model.id == "small") {
    if (auto saved = models::save_current_transcription_model(env, model.id); !saved) {
      return base::fail(saved.error());
    }
    configured = model.id;
  }
  return *configured == model.id;
}

}  // namespace

bool whisper_model_downloadable(const dd::DownloadSettings& downloads, const models::TranscriptionModel& model) {
  return downloads.holds(std::string(kMirrorFolder) + model.file_name, model.bytes, model.sha256);
}

base::Result<ModelDownloadResult> download_whisper_model(WhisperDownloadTools& tools, std::string_view model_id,
                                                         const std::optional<std::string>& source) {
  // The lease is a local, so it is held until this function returns on whichever path.
  auto lease = models::transcription_download_running().try_acquire();
  if (!lease) return base::fail(std::string(models::kDownloadInProgress));
  std::atomic<bool>& cancel = dd::transcription_download_cancel();
  // The flag is cleared only after the lease is won; a refused request must not wipe out a cancel
  // meant for the running download. A cancel left over from an earlier run is forgotten here.
  cancel.store(false);

  os::Env& env = tools.env;
  auto model = models::find_transcription_model(tools.catalogue, model_id);
  if (!model) return base::fail(model.error());
  auto final_path = models::transcription_model_path(env, *model);
  if (!final_path) return base::fail(final_path.error());
  if (!final_path->has_parent_path()) return base::fail("Invalid model directory");
  if (auto made = env.create_directories(final_path->parent_path()); !made) {
    return base::fail("Cannot create model directory: " + made.error().text());
  }
  // Without a published digest nothing could pass: neither the installed
  // file is touched nor anything fetched.
  if (!dd::is_usable_sha256(model->sha256)) return base::fail(std::string(kCannotDownload) + std::string(dd::kVerify));

  auto installed = models::installed_transcription_model_path(env, *model);
  if (!installed) return base::fail(installed.error());
  if (*installed) {
    // Hashing runs on the runtime while this thread waits. The outer result tells whether the job
    // itself ran, the inner one whether the file could be hashed, hence the two checks below.
    auto digest = tools.runtime.spawn_blocking([path = **installed] { return dd::sha256_file_hex(path); }).join();
    if (!digest) return base::fail(std::string(kCannotVerify) + digest.error().text());
    if (!*digest) return base::fail(digest->error());
    // A matching file ends the request without any transfer or event. The current-model setting is
    // only read here, so asking again for an installed model does not switch to it.
    if (**digest == model->sha256) {
      return ModelDownloadResult{model->id, path_text(*final_path),
                                 models::load_current_transcription_model(env) == model->id};
    }
    base::ignore_result(env.remove(**installed), "the transfer replaces it; the rename refuses nothing");
  }

  auto client = dd::HttpClient::create({std::string(kUserAgent), dd::kModelConnectTimeout, tools.downloads.proxy});
  if (!client) return base::fail("Cannot initialize model download: " + client.error());
  // A missing source counts as "auto". The value is only checked for being acceptable; the mirrors
  // used below come from the download settings.
  if (!dd::is_accepted_model_source(source.value_or("auto"), tools.downloads.server.mirror_id)) {
    return base::fail(std::string(kUnknownSource));
  }

  const fs::path part = models::partial_download_path(*final_path);
  const dd::ModelTransfer transfer{model->id, tools.downloads.mirrors(std::string(kMirrorFolder) + model->file_name),
                                   part, model->bytes, model->sha256};
  // Captures `tools` by reference, which is fine because the transfer is finished before this
  // function returns. Without a callback the events are dropped.
  auto emit = [&tools](const dd::ModelDownloadProgress& progress) {
    if (tools.emit) tools.emit(kProgressEvent, payload::to_json(progress));
  };
  const dd::ModelDownloadContext context{env, tools.runtime, *client, cancel, tools.downloads.wait_timeout, emit};
  auto ended = dd::run_model_download(context, transfer, whisper_policy());
  // Two kinds of failure are kept apart: an error from the transfer is passed on unchanged, while
  // one that ended unverified is reported with its last error, or "unknown error" if it left none.
  if (!ended) return base::fail(ended.error());
  if (!ended->verified) {
    return base::fail(std::string(kCannotDownload) + (ended->last_error.empty() ? "unknown error" : ended->last_error));
  }

  // A verified part file stays for the next request.
  if (cancel.load()) return base::fail(std::string(dd::kCancelled));
  // Links are not followed, so a link at the target path is itself found and removed, even when it
  // points to nothing.
  if (env.file_info(*final_path, os::Follow::No)) {
    base::ignore_result(env.remove(*final_path), "the rename below replaces it anyway");
  }
  if (!env.rename(part, *final_path)) return base::fail(std::string(dd::kStorage));
  base::ignore_result(env.sync_directory(final_path->parent_path()),
                      "the model is in place; a lost rename only fetches it again");
  // Runs after the rename so that the setting does not name a model before its file is in place.
  // If saving fails, the request fails although the model is already installed.
  auto current = apply_current_model_rule(env, *model);
  if (!current) return base::fail(current.error());
  // Sent last, with the received and total sizes equal, so a window that sees "complete" can count
  // on the file and the setting being in place.
  emit({model->id, model->bytes, model->bytes, "complete"});
  return ModelDownloadResult{model->id, path_text(*final_path), *current};
}

}  // namespace native_runtime::transcription::model_download
