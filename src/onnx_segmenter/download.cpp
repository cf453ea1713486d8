/*
 * Installs the matting model and makes it the current one, fetching it only when the installed
 * file is absent or its digest is wrong. Two process-wide flags steer this: the running flag lets
 * one request work while others wait, and the cancel flag is shared by them all. The working
 * request hashes an installed file, otherwise transfers into a part file, which publish checks and
 * renames. Each successful path ends in made_current. Hashing goes to the blocking pool, but the
 * calling task waits for it.
 */
#include "onnx_segmenter/download.h"

#include <chrono>
#include <filesystem>

#include "base/runtime.h"
#include "base/utf8.h"
#include "onnx_segmenter/models.h"
#include "onnx_segmenter/segment.h"
#include "payload/write.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/http_client.h"
#include "platform/dependency_download/model_download.h"

namespace onnx_segmenter {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using payload::ModelDownloadResult;

// How often a waiting request looks again, so it may answer up to about this much after the
// running download has ended.
constexpr std::chrono::milliseconds kDuplicatePoll{150};

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Any id but "modnet" gets an empty text, which manage_matting_model_download puts through
// is_usable_sha256 before it hashes or fetches.
std::string published_digest(const dd::ModelPackageSettings& packages, std::string_view id) {
  return id == "modnet" ? packages.matting_modnet.sha256 : std::string();
}

dd::ModelDownloadPolicy matting_policy() {
  dd::ModelDownloadPolicy policy;
  policy.initial_error = "matting:download-failed";
  policy.event_gap = std::chrono::milliseconds(121);
  policy.resumed_phase = "resuming";
  policy.stream_error_prefix = "matting:download-stream:";
  policy.oversize_error = "matting:download-too-large";
  policy.retry_key = dd::ModelDownloadPolicy::RetryKey::Url;
  policy.verification = dd::ModelDownloadPolicy::Verification::FinishedFileCheck;
  return policy;
}

// The model becomes current under its catalogue id.
base::Result<ModelDownloadResult> made_current(os::Env& env, const MattingCatalogueEntry& row, const fs::path& path) {
  // Written before the answer is built, so a caller is told of a current model only once that
  // choice is stored.
  if (auto written = write_current_matting_model(env, row.id); !written) return base::fail(written.error());
  return ModelDownloadResult{row.id, base::utf8_lossy(path.native()), true};
}

// A request that found a download running answers from what it left.
base::Result<ModelDownloadResult> answer_after_running_download(MattingDownloadTools& tools,
                                                                const MattingCatalogueEntry& row) {
  while (matting_download_running().load()) tools.env.sleep_for(kDuplicatePoll);
  // A cancel that stopped the running download can still be read here, because the flag is cleared
  // when a download starts, not when one ends.
  if (matting_download_cancel().load()) return fail_with(dd::kCancelled);
  auto installed = installed_matting_model_path(tools.env, row);
  if (!installed) return base::fail(installed.error());
  // The running download's own error is not passed on; a waiting request knows only that no model
  // was left behind.
  if (!*installed) return fail_with(kSharedTaskFailed);
  return made_current(tools.env, row, **installed);
}

// The file's digest on the blocking pool; nothing when the job did not run
// to its end (its text in `job_error`).
base::Result<std::optional<std::string>> digest_on_pool(MattingDownloadTools& tools, const fs::path& path,
                                                         std::string& job_error) {
  // The job borrows `env` but owns its copy of the path. Joining at once keeps the borrowed
  // reference valid for as long as the job runs.
  auto job = tools.runtime.spawn_blocking([&env = tools.env, path] { return matting_file_sha256(env, path); }).join();
  if (!job) {
    job_error = job.error().text();
    return std::optional<std::string>();
  }
  // The job ran but hashing failed: that is an error of its own, unlike the empty value above, for
  // which each caller has its own code.
  if (!*job) return base::fail(job->error());
  return std::optional<std::string>(std::move(**job));
}

// After the attempts: the part file, of the expected size and digest,
// renamed over the model file.
base::Status publish(MattingDownloadTools& tools, const MattingCatalogueEntry& row, const fs::path& part,
                     const fs::path& final_path, const std::string& last_error) {
  auto info = tools.env.file_info(part, os::Follow::No);
  if (!info) return base::fail("matting:download-failed:" + last_error);
  // The size is compared first because it costs no reading. A short part file stays, so with 60 of
  // 100 bytes there the next request can go on from byte 60.
  if (info->size != row.bytes) return base::fail("matting:download-incomplete:" + last_error);
  std::string job_error;
  auto digest = digest_on_pool(tools, part, job_error);
  if (!digest) return base::fail(digest.error());
  if (!*digest) return base::fail("matting:hash-spawn-failed:" + job_error);
  // A file of the right size but wrong content cannot be mended by resuming, so it is removed and
  // the next request starts afresh.
  if (**digest != row.sha256) {
    base::ignore_result(tools.env.remove(part), "a damaged part file is only fetched again");
    return fail_with("matting:hash-mismatch");
  }
  // A verified part file stays for the next request.
  if (matting_download_cancel().load()) return fail_with(dd::kCancelled);
  // The part file lies in the same folder as the model, so the rename swaps the files in one step
  // and no half-written model is seen under the final name.
  if (auto renamed = tools.env.rename(part, final_path); !renamed) {
    return base::fail("matting:publish-failed:" + renamed.error().text());
  }
  base::ignore_result(tools.env.sync_directory(final_path.parent_path()),
                      "the model is in place; a lost rename only fetches it again");
  // A session of the file it replaced must not serve the next segmentation.
  forget_matting_session();
  return base::ok();
}

}  // namespace

bool matting_model_downloadable(const dd::DownloadSettings& downloads, const dd::ModelPackageSettings& packages,
                                std::string_view model_id) {
  auto found = matting_model_by_id(model_id);
  if (!found) return false;
  return downloads.holds(kMattingDownloadPath, (*found)->bytes, published_digest(packages, model_id));
}

base::Result<ModelDownloadResult> manage_matting_model_download(MattingDownloadTools& tools, std::string_view model_id,
                                                                const std::optional<std::string>& source) {
  auto found = matting_model_by_id(model_id);
  if (!found) return base::fail(found.error());
  // A copy, so that the published digest can be filled in without touching the catalogue's own
  // row.
  MattingCatalogueEntry row = **found;
  row.sha256 = published_digest(tools.packages, row.id);

  // Held in a local until the function returns, on failures too, so waiting requests are let go on
  // every path.
  auto lease = matting_download_running().try_acquire();
  if (!lease) return answer_after_running_download(tools, row);
  // Cleared only with the lease in hand; done earlier, a second request would wipe out a cancel
  // meant for the running download.
  matting_download_cancel().store(false);

  os::Env& env = tools.env;
  auto models = matting_models_dir(env);
  if (!models) return base::fail(models.error());
  if (auto made = env.create_directories(*models); !made) {
    return base::fail("Cannot create model directory: " + made.error().text());
  }
  const fs::path final_path = *models / row.file_name;
  // Without a published digest nothing could pass: neither hash nor fetch.
  if (!dd::is_usable_sha256(row.sha256)) return base::fail("matting:download-failed:" + std::string(dd::kVerify));

  auto installed = installed_matting_model_path(env, row);
  if (!installed) return base::fail(installed.error());
  // A matching file becomes current without any network use. A wrong digest falls through to a new
  // download.
  if (*installed) {
    std::string job_error;
    auto digest = digest_on_pool(tools, **installed, job_error);
    if (!digest) return base::fail(digest.error());
    if (!*digest) return fail_with("matting:verify-failed");
    // A damaged model stays until the rename replaces it.
    if (**digest == row.sha256) return made_current(env, row, final_path);
  }

  // replace_extension swaps only the last extension and adds the dot itself: "modnet.onnx" loses
  // ".onnx" and becomes "modnet.onnx.part".
  fs::path part = final_path;
  part.replace_extension("onnx.part");
  auto client = dd::HttpClient::create(
      {std::string(kMattingUserAgent), dd::kModelConnectTimeout, tools.downloads.proxy});
  if (!client) return base::fail("matting:download-init-failed:" + client.error());
  // A missing source counts as "auto". The value is only checked, not handed to the transfer, and
  // a model already installed was answered above whatever the source.
  if (!dd::is_accepted_model_source(source.value_or("auto"), tools.downloads.server.mirror_id)) {
    return fail_with(kUnknownSource);
  }

  const dd::ModelTransfer transfer{row.id, tools.downloads.mirrors(kMattingDownloadPath), part, row.bytes, row.sha256};
  const dd::ModelDownloadContext context{
      env, tools.runtime, *client, matting_download_cancel(), tools.downloads.wait_timeout,
      [&tools](const dd::ModelDownloadProgress& progress) {
        if (tools.emit) tools.emit(kMattingProgressEvent, payload::to_json(progress));
      }};
  // An ended run is no proof of a whole file. Its last error goes to publish, which checks the
  // file and adds that text to its own failure.
  auto ended = dd::run_model_download(context, transfer, matting_policy());
  if (!ended) return base::fail(ended.error());
  if (auto published = publish(tools, row, part, final_path, ended->last_error); !published) {
    return base::fail(published.error());
  }
  // If storing the choice fails here, the model is already in place, and the next request only has
  // to hash it.
  return made_current(env, row, final_path);
}

// Only sets the flag. With no download running it has no lasting effect, since the next one clears
// it on starting.
void cancel_matting_model_download() { matting_download_cancel().store(true); }

}  // namespace onnx_segmenter
