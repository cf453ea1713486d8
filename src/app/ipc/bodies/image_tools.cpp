// Bodies of the image tools.
#include "app/ipc/bodies/image_tools.h"

#include <memory>
#include <optional>
#include <semaphore>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/image/batch_workers.h"
#include "native_runtime/image/hash/file_hash.h"
#include "native_runtime/image/icon_archive.h"
#include "native_runtime/image/icon_source.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/pdf_pages/image_pdf.h"
#include "native_runtime/image/pdf_pages/pdf_image_export.h"
#include "native_runtime/image/pdf_pages/pdf_image_jobs.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/container/pvaes_container.h"
#include "native_runtime/image/pdf_pages/stitch_pdf_session.h"
#include "native_runtime/image/tool_operation_job.h"
#include "app/services/tool_services.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace {
// Used by both batch commands, so compression and conversion log under one name.
constexpr std::string_view kImageLogTarget = "native_runtime::image";
}  // namespace

// Works by id alone. export_pdf_to_images blocks its own caller until the export ends, so a cancel
// has to arrive through a separate call that names the same job id.
base::Status cancel_pdf_to_image(const std::string& job_id) { return native_runtime::image::cancel_pdf_to_image(job_id); }

// Takes the operation_id that was given to hash_file, encrypt_pvaes_file or decrypt_pvaes_file.
// Those pass it to run_tool_operation, which hands their worker its cancel flag.
base::Status cancel_tool_operation(const std::string& operation_id) {
  return native_runtime::image::cancel_tool_operation(operation_id);
}

namespace {

// The emitter holds a reference to app, not a copy, so app must outlive every copy of the emitter,
// including those moved into worker jobs.
native_runtime::core::conversion::EmitEvent app_emitter(shell::AppHandle& app) {
  return [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); };
}

// The host carries an emitter, so it is bound by the same lifetime: app must stay alive for as
// long as a batch can still emit.
native_runtime::image::ImageBatchHost batch_host(shell::AppHandle& app) {
  return native_runtime::image::ImageBatchHost{app.env(), app_emitter(app)};
}

using ContainerWorker =
    base::Result<native_runtime::image::ContainerFileResult> (*)(native_runtime::image::ContainerJob);

// The command order of both container directions: the password first, then
// the id, the worker and the id's release. The password travels on in a
// buffer that is zeroed once the key is derived.
base::Result<PvaesResult> run_container_command(ContainerWorker worker, shell::AppHandle& app,
                                                const std::string& input_path, const std::string& output_dir,
                                                const std::string& password, const std::string& operation_id) {
  namespace image = native_runtime::image;
  // Refused before run_tool_operation, so an empty password neither uses the operation id nor
  // starts a worker.
  if (password.empty()) return base::fail(std::string(image::kPvaesPasswordRequired));
  // The paths and the id are copied into the closure, but app is captured by reference and must
  // stay alive until the worker is done. Holding the secret through a shared_ptr keeps the closure
  // copyable without duplicating the password bytes.
  auto result = image::run_tool_operation<image::ContainerFileResult>(
      app.runtime(), operation_id, image::kPvaesWorkerFailed,
      [worker, &app, input_path, output_dir, secret = std::make_shared<os::SecretBytes>(password),
       operation_id](image::CancelFlag cancel) {
        // The lambda is not mutable, so its captures are const. The object behind the shared_ptr
        // is not, which is what lets the secret be moved out here. After that move the closure has
        // no password left, so it can serve one call only.
        return worker(image::ContainerJob{app.env(), app_emitter(app), input_path, output_dir, std::move(*secret),
                                          operation_id, std::move(cancel)});
      });
  // The error passes on unchanged, whichever of the two directions was run.
  if (!result) return std::unexpected(result.error());
  return PvaesResult{std::move(result->output_path), result->bytes};
}

}  // namespace

// The quality is forwarded as text. What its values mean is decided in the compression worker, so
// a new level needs no change here.
base::Result<BatchConversionResult> compress_image_batch(shell::AppHandle& app,
                                                         const std::vector<std::string>& input_paths,
                                                         const std::string& output_dir, const std::string& quality) {
  // The lambda captures everything by reference, so it may only run while this call is on the
  // stack. Its result is what the command returns.
  return base::log::logged_job(kImageLogTarget, "image batch compression", [&] {
    return native_runtime::image::run_image_compression_worker(app.runtime(), batch_host(app), input_paths, output_dir,
                                                               quality);
  });
}

// Follows the same path as compress_image_batch, with the target format in place of the quality
// and a different worker and log label.
base::Result<BatchConversionResult> convert_image_batch(shell::AppHandle& app,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format) {
  return base::log::logged_job(kImageLogTarget, "image batch conversion", [&] {
    return native_runtime::image::run_image_conversion_worker(app.runtime(), batch_host(app), input_paths, output_dir,
                                                              target_format);
  });
}

base::Result<ImageStitchPdfSession> create_image_stitch_pdf_session(services::ToolServices& services) {
  auto session = native_runtime::image::create_image_stitch_pdf_session(services.env());
  if (!session) return std::unexpected(session.error());
  // The record is filled by position and both members are strings, so swapping the two would still
  // compile.
  return ImageStitchPdfSession{std::move(session->session_id), std::move(session->directory)};
}

// Opens the session that the page writers below fill and that export_pdf_to_images names in its
// request. The session ends with that export or with discard_pdf_to_image_session.
base::Result<PdfToImageSession> create_pdf_to_image_session(services::ToolServices& services) {
  auto session = native_runtime::image::create_pdf_to_image_session(services.env());
  if (!session) return std::unexpected(session.error());
  return PdfToImageSession{std::move(session->session_id), std::move(session->directory)};
}

base::Result<PvaesResult> decrypt_pvaes_file(shell::AppHandle& app, const std::string& input_path,
                                             const std::string& output_dir, const std::string& password,
                                             const std::string& operation_id) {
  // The worker pointer alone selects the direction. The password check, cancellation and the shape
  // of the answer are shared with encrypt_pvaes_file.
  return run_container_command(&native_runtime::image::decrypt_pvaes_container, app, input_path, output_dir, password,
                               operation_id);
}

// Archive writes are tracked by a number in services.output_sessions, unlike the stitch and PDF
// sessions, which are found by a text id through the environment.
base::Status discard_icon_archive_write(services::ToolServices& services, std::uint64_t session_id) {
  return native_runtime::image::discard_icon_archive_write(services.output_sessions, session_id);
}

base::Status discard_image_stitch_pdf_session(services::ToolServices& services, const std::string& session_id) {
  return native_runtime::image::remove_image_stitch_pdf_session(services.env(), session_id);
}

base::Status discard_pdf_to_image_session(services::ToolServices& services, const std::string& session_id) {
  return native_runtime::image::remove_pdf_to_image_session(services.env(), session_id);
}

base::Result<PvaesResult> encrypt_pvaes_file(shell::AppHandle& app, const std::string& input_path,
                                             const std::string& output_dir, const std::string& password,
                                             const std::string& operation_id) {
  return run_container_command(&native_runtime::image::encrypt_pvaes_container, app, input_path, output_dir, password,
                               operation_id);
}

// Takes two things in order, the job id and then the conversion guard, and gives them back in
// reverse. Every return after a successful registration must release the job, and the early busy
// return does so by hand.
base::Result<PdfToImagesExport> export_pdf_to_images(shell::AppHandle& app,
                                                     const args::PdfToImageExportRequest& request) {
  namespace image = native_runtime::image;
  // Requests without an id all share the default one, so cancelling such an export means passing
  // that default id to cancel_pdf_to_image.
  const std::string job_id = request.job_id.value_or(std::string(image::kDefaultPdfToImageJobId));
  auto job = image::register_pdf_to_image_job(job_id);
  if (!job) return std::unexpected(job.error());
  auto guard = native_runtime::core::conversion::begin_conversion();
  if (!guard) {
    // Without this release the id would stay registered although no export runs. The session
    // directory is left in place on this path, so the caller can try again with the pages already
    // written.
    image::release_pdf_to_image_job(*job);
    return base::fail("pdf-to-image:busy");
  }
  // The closure owns copies of the request, the job id and the cancel handle, while the emitter in
  // the host still refers to app. The join below keeps this call, and with it the caller's app,
  // waiting until the task has ended.
  auto outcome = app.runtime()
                     .spawn_blocking([host = image::PdfToImageExportHost{app.env(), app_emitter(app), nullptr},
                                      request, cancel = job->cancel, job_id] {
                       return image::run_pdf_to_image_export(host, request, cancel, job_id);
                     })
                     .join();
  // Runs after success, failure and cancellation alike, since the outcome is not looked at until
  // later. Another attempt after this point therefore needs a new session. It also runs while the
  // guard is still held.
  base::ignore_result(image::remove_pdf_to_image_session(app.env(), request.session_id),
                      "the export's outcome is returned; a leftover session only takes space");
  // The guard goes before the job id, so by the time the id is free again this export no longer
  // occupies the conversion slot.
  guard.reset();
  image::release_pdf_to_image_job(*job);
  // The outcome has two layers. The outer error means the task itself did not finish and gets a
  // prefix; the inner one is the export's own error and passes on as it is.
  if (!outcome) return base::fail("pdf-to-image:worker-failed:" + outcome.error().text());
  if (!*outcome) return std::unexpected(outcome->error());
  auto& result = **outcome;
  // Filled by position, with two neighbouring counts of the same type: output_count must come
  // before page_count to match the record.
  return PdfToImagesExport{std::move(result.output_dir), std::move(result.outputs), result.output_count, result.page_count,
                           std::move(result.format), std::move(result.export_mode)};
}

base::Result<std::string> finalize_icon_archive_write(services::ToolServices& services, std::uint64_t session_id) {
  return native_runtime::image::finalize_icon_archive_write(services.output_sessions, session_id);
}

base::Result<FileHashResult> hash_file(shell::AppHandle& app, const std::string& input_path,
                                       const std::vector<std::string>& algorithms,
                                       const std::optional<std::string>& hmac_key, const std::string& operation_id) {
  namespace image = native_runtime::image;
  // The optional inside the shared_ptr keeps "no key" apart from "a key was given", and the
  // pointer keeps the closure copyable although the key is moved out later.
  auto key = std::make_shared<std::optional<os::SecretBytes>>();
  if (hmac_key) key->emplace(*hmac_key);
  auto result = image::run_tool_operation<image::FileHashResult>(
      app.runtime(), operation_id, image::kFileHashWorkerFailed,
      [&app, input_path, algorithms, key, operation_id](image::CancelFlag cancel) {
        // As with the container secret, the key leaves through the shared pointer on the first
        // call, so the closure must not be run twice.
        return image::compute_file_hashes(image::FileHashJob{app.env(), app_emitter(app), input_path, operation_id,
                                                             algorithms, std::move(*key), std::move(cancel)});
      });
  if (!result) return std::unexpected(result.error());
  return FileHashResult{std::move(result->digests), result->processed_bytes, result->total_bytes};
}

namespace {

constexpr std::string_view kImagePdfWindow = "main";

// One permit shared by inspections and frame reads, so at most one input
// file is held in memory at a time.
std::binary_semaphore& image_pdf_semaphore() {
  // Created on first use, which the language makes thread-safe, and starts with its single permit
  // available.
  static std::binary_semaphore semaphore{1};
  return semaphore;
}

// Waits for the permit and runs `job` on the blocking pool holding it; the
// permit goes back when the task ends, whether it ran, failed or was dropped.
template <class T, class F>
base::Result<T> run_with_image_pdf_permit(F job) {
  // Waits on the calling thread, so a queued request does not occupy a pool thread. There is no
  // timeout: the wait lasts until the current holder is done.
  image_pdf_semaphore().acquire();
  // Only its address is used, to give the shared_ptr something to point to; the deleter ignores
  // it.
  static int token;
  // Made straight after the acquire, so that from here on each way out returns the permit exactly
  // once, through the deleter.
  std::shared_ptr<void> permit(&token, [](void*) { image_pdf_semaphore().release(); });
  auto handle = base::Runtime::global().spawn_blocking([permit = std::move(permit), job = std::move(job)]() mutable {
    // Moving the permit into a local ties its return to the end of the task body, after job() has
    // built its result, and not to whenever the closure is destroyed. With calls A and B, A takes
    // the count from 1 to 0 and B waits; when A's body ends the count is 1 again and B proceeds,
    // even if A's caller is still in join().
    const std::shared_ptr<void> held = std::move(permit);
    return job();
  });
  auto outcome = handle.join();
  // Only a task that did not complete gets this code. Errors reported by the job itself are inside
  // the outcome and are returned below.
  if (!outcome) return base::fail("image-pdf:worker");
  return std::move(*outcome);
}

}  // namespace

base::Result<ImagePdfInput> inspect_image_pdf_input(services::ToolServices& services, const CallingWindow& window,
                                                    const std::string& path) {
  // Checked before the permit is requested, so a call from another window is turned away at once
  // and never queues.
  if (window.label() != kImagePdfWindow) return base::fail("image-pdf:permission");
  // The path is copied, but env is a reference into services, so services must outlive the task.
  // The join inside the helper ensures that for the normal path.
  auto inspected = run_with_image_pdf_permit<native_runtime::image::ImagePdfInspection>(
      [&env = services.env(), path] { return native_runtime::image::inspect_image_pdf_input_blocking(env, path); });
  if (!inspected) return base::fail(inspected.error());
  return ImagePdfInput{inspected->bytes, std::move(inspected->digest), std::move(inspected->frames),
                       inspected->first_frame};
}

base::Status open_image_pdf_result(services::ToolServices& services, const CallingWindow& window, const std::string& path) {
  if (window.label() != kImagePdfWindow) return base::fail("image-pdf:permission");
  // Uses the blocking pool directly, without the permit, so opening a result does not wait behind
  // an inspection or a page read.
  auto handle = base::Runtime::global().spawn_blocking(
      [&env = services.env(), path] { return native_runtime::image::open_image_pdf_result_blocking(env, path); });
  auto outcome = handle.join();
  if (!outcome) return base::fail("image-pdf:open");
  return std::move(*outcome);
}

// Calls the native function directly, with no window check and no permit. The PNG moves into the
// record's bytes, while source_bytes is passed on as a separate number.
base::Result<IconSourceImage> prepare_icon_source_image(services::ToolServices& services, const std::string& path) {
  auto source = native_runtime::image::prepare_icon_source_image(services.env(), path);
  if (!source) return base::fail(source.error());
  return IconSourceImage{std::move(source->png), source->width, source->height, source->source_bytes};
}

base::Result<BinaryAnswer> read_image_pdf_page(services::ToolServices& services, const CallingWindow& window,
                                               const std::string& path, const std::string& digest,
                                               std::uint64_t index, std::uint32_t max_width,
                                               std::uint32_t max_height) {
  if (window.label() != kImagePdfWindow) return base::fail("image-pdf:permission");
  // The default copy capture takes its own path and digest although both parameters are
  // references. Only env stays a reference.
  auto png = run_with_image_pdf_permit<std::vector<std::uint8_t>>([=, &env = services.env()] {
    return native_runtime::image::read_image_pdf_page_blocking(env, path, digest, index, max_width, max_height);
  });
  if (!png) return base::fail(png.error());
  return BinaryAnswer{std::move(*png)};
}

base::Result<BinaryAnswer> read_pdf_to_image_source(services::ToolServices& services, const std::string& path) {
  auto bytes = native_runtime::image::read_pdf_to_image_source(services.env(), path);
  if (!bytes) return std::unexpected(bytes.error());
  return BinaryAnswer{std::move(*bytes)};
}

base::Result<std::string> write_image_stitch_pdf_page(services::ToolServices& services, const std::string& session_id,
                                                      std::uint32_t page_number, const Bytes& bytes) {
  return native_runtime::image::write_image_stitch_pdf_page_file(services.env(), session_id, page_number, bytes);
}

namespace {

// Both upload commands end here, so the two ways of sending a page give the same answer record and
// the same errors.
base::Result<payload::PdfToImagePageResult> page_write_answer(
    base::Result<native_runtime::image::PdfToImagePage> page) {
  if (!page) return std::unexpected(page.error());
  return payload::PdfToImagePageResult{page->page_number, std::move(page->path), page->width, page->height,
                                       page->byte_length};
}

}  // namespace

base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page(services::ToolServices& services,
                                                                    const PdfPageUpload& upload) {
  // The session, file name and bytes come bundled in the upload; the JSON variant below passes the
  // same three separately to the same writer.
  return page_write_answer(
      native_runtime::image::write_pdf_to_image_page(services.env(), upload.session_id, upload.file_name, upload.bytes));
}

base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page_json(services::ToolServices& services,
                                                                         const std::string& session_id,
                                                                         const std::string& file_name,
                                                                         const Bytes& bytes) {
  return page_write_answer(native_runtime::image::write_pdf_to_image_page(services.env(), session_id, file_name, bytes));
}

}  // namespace app::ipc::bodies
