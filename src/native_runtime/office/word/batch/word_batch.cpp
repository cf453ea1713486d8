/*
 * Converts a batch of Word documents, given as plain files or as archive entries, to PDF. A job
 * takes the conversion guard, publishes its id and runs the batch on the blocking pool while the
 * caller waits. The batch checks the request as a whole, copies the inputs into a temporary folder
 * under names made from their positions, writes a manifest and hands it to the driver, with one
 * shared context holding a record for each input. An input that cannot be staged fails alone,
 * while a setup error ends the batch. Cancelling comes from another thread, by job id.
 */
#include "native_runtime/office/word/batch/word_batch.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "base/runtime.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/presentation/presentation_outputs.h"
#include "native_runtime/office/word/archive/word_input_gate.h"
#include "native_runtime/office/word/batch/word_driver.h"
#include "native_runtime/office/word/encryption/word_encryption.h"
#include "native_runtime/office/word/history/word_history.h"
#include "native_runtime/office/word/watermark/word_watermark.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "os/process.h"
#include "payload/json.h"
#include "payload/path_rules.h"

namespace native_runtime::office::word {

// Process-wide, so two callers never draw the same number; together with the process id it keeps
// folder names apart.
std::atomic<std::uint64_t> WORD_DIR_COUNTER{0};

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;
using core::data_folder::GatedFolder;

constexpr std::string_view kInvalidOptions = "word-render:invalid-options";
constexpr std::string_view kRenderFailed = "word-render:render-failed";
constexpr std::string_view kInvalidInput = "word-render:invalid-input";
constexpr std::string_view kInputTooLarge = "word-render:input-too-large";

// Guards running_job_id, which is set by the thread that waits for the job and read by those that
// cancel it or ask for it.
std::mutex job_id_mutex;
std::optional<std::string> running_job_id;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Compares plain ASCII ranges, so the answer does not depend on the locale: "job-7" passes,
// "job_7" and an empty id do not.
bool valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxJobIdBytes) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void set_running_job(std::optional<std::string> id) {
  std::lock_guard lock(job_id_mutex);
  running_job_id = std::move(id);
}

// The fallback keeps the name in the record non-empty and valid UTF-8 whatever bytes the path
// holds.
std::string source_name_of(std::string_view path) {
  auto name = payload::last_path_component(path);
  if (!name || name->empty() || !base::is_valid_utf8(*name)) return "document";
  return std::string(*name);
}

// Each index is the position in the request, not in this list. If the second of three inputs fails
// to stage, the items carry 0 and 2.
std::string manifest_text(const std::vector<WordManifestItem>& items) {
  payload::Json list = payload::Json::array();
  for (const auto& item : items) {
    list.push_back({{"destination", item.destination},
                    {"index", item.index},
                    {"refreshFields", item.refresh_fields},
                    {"source", item.source}});
  }
  payload::Json manifest = payload::Json::object();
  manifest["items"] = std::move(list);
  return manifest.dump();
}

base::Status write_new_file(os::Folder& folder, std::string_view name, std::string_view bytes) {
  auto file = folder.create_file(name, 0600);
  if (!file) return fail(kWordRenderOutputPath);
  auto written = os::write_all(**file, bytes);
  // Closing is checked too, because some write errors only show up then.
  if (written) written = (*file)->close();
  if (!written) return fail(kWordRenderOutputPath);
  return {};
}

// The watermark check and the encryption preparation, whose codes end the
// batch before anything is staged.
base::Status prepare_steps(os::Env& env, const WordToPdfRequest& request, const fs::path& batch,
                           WordJobContext& context) {
  if (request.watermark) {
    auto prepared = qpdf_check_watermark(env, *request.watermark, batch);
    if (!prepared) return base::fail(std::move(prepared.error()));
    // The closure owns the prepared watermark but only refers to env, so the context must not
    // outlive env.
    context.watermark = [&env, watermark = std::move(*prepared)](const fs::path& pdf) {
      return qpdf_overlay_watermark(env, watermark, pdf);
    };
  }
  if (request.encryption) {
    auto plan = prepare_word_encryption(env, *request.encryption);
    if (!plan) return base::fail(std::move(plan.error()));
    // Behind the shared pointer, copies of this closure use one plan instead of duplicating it.
    context.encryption = [&env, plan = std::make_shared<WordEncryptionPlan>(std::move(*plan))](const fs::path& pdf) {
      return encrypt_word_pdf(env, *plan, pdf);
    };
  }
  return {};
}

}  // namespace

// Tries names such as prefix-4242-0, prefix-4242-1 and so on, where 4242 is the process id, and
// returns the new folder with its path.
base::Result<GatedFolder> create_unique_word_dir(const GatedFolder& parent, std::string_view prefix,
                                                  std::uint32_t mode) {
  const std::string start = std::string(prefix) + "-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kMaxUniqueDirAttempts; ++attempt) {
    const std::string name = start + std::to_string(WORD_DIR_COUNTER.fetch_add(1));
    auto made = parent.folder->make_folder(name, mode);
    if (made) return GatedFolder{std::shared_ptr<os::Folder>(std::move(*made)), parent.path / name};
    // Only a name that is already taken is worth another number; other errors end the loop at
    // once.
    if (made.error().code != EEXIST) break;
  }
  return fail(kWordRenderOutputPath);
}

// Brings one input into the staging folder and returns its manifest item. An error goes back to
// the caller, which writes it into this input's record and carries on with the next one.
base::Result<WordManifestItem> prepare_word_input(os::Env& env, const WordStaging& staging, std::uint64_t index,
                                                  WordFileResult& record) {
  std::string bytes;
  std::optional<std::string> extension;
  // Archive inputs are keyed by their identity text, which also stands in the list of input paths,
  // so this lookup alone tells an archive entry from a plain file.
  if (auto archive = staging.archive_inputs.find(record.input_path); archive != staging.archive_inputs.end()) {
    auto extracted = extract_word_archive_entry(env, staging.archives, archive->second, &conversion::CONVERSION_CANCEL);
    if (!extracted) return base::fail(std::move(extracted.error()));
    bytes = std::move(*extracted);
    extension = lower_extension(archive->second.entry_name);
  } else {
    auto canonical = open_word_input(env, record.input_path, false);
    if (!canonical) return base::fail(std::move(canonical.error()));
    // One byte past the limit tells a file that grew since the gate.
    auto read = env.read_file(*canonical, kMaxWordInputBytes + 1, os::Follow::No);
    if (!read) return fail(read.error().code == EFBIG ? kInputTooLarge : kInvalidInput);
    bytes = std::move(*read);
    extension = lower_extension(record.input_path);
  }
  // Covers both branches. The plain read was allowed 52428801 bytes, so a file with exactly one
  // byte too many is refused here.
  if (bytes.size() > kMaxWordInputBytes) return fail(kInputTooLarge);
  auto digest = os::sha256_hex(bytes);
  if (!digest) return fail(kRenderFailed);
  // An input without an expected hash skips the comparison. The digest is taken from the same
  // bytes that are staged below, not from a second read.
  if (auto expected = staging.expected_hashes.find(record.input_path);
      expected != staging.expected_hashes.end() && expected->second != *digest) {
    return fail("word-render:source-changed");
  }
  record.source_hash = *digest;
  // Numbered names keep two inputs both called report.docx apart and leave the user's file name
  // out of the staging folder. The input at position 3 becomes 3.docx and its result 3.pdf.
  const std::string staged_name = std::to_string(index) + "." + extension.value_or("docx");
  if (auto written = write_new_file(staging.inputs, staged_name, bytes); !written) {
    return base::fail(std::move(written.error()));
  }
  return WordManifestItem{index, (staging.inputs_path / staged_name).string(),
                          (staging.outputs_path / (std::to_string(index) + ".pdf")).string(), staging.refresh_fields};
}

base::Result<WordConversionResult> run_word_batch(os::Env& env, const WordToPdfRequest& request,
                                                  const LocateLibreOffice& locate,
                                                  const conversion::EmitEvent& emit) {
  if (request.input_paths.empty() || request.input_paths.size() > kMaxWordInputs ||
      request.archive_inputs.size() > kMaxWordInputs) {
    return fail("word-render:invalid-file-count");
  }
  auto expected = build_expected_hash_map(request.expected_hashes, request.input_paths);
  if (!expected) return base::fail(std::move(expected.error()));
  std::map<std::string, payload::WordArchiveInput, std::less<>> archives;
  for (const auto& input : request.archive_inputs) {
    std::string identity = word_archive_identity(input);
    const bool listed = std::find(request.input_paths.begin(), request.input_paths.end(), identity) !=
                        request.input_paths.end();
    // An archive input has to match one of the input paths, and no two may share an identity. The
    // identity is moved only after the search above has used it.
    if (!listed || !archives.emplace(std::move(identity), input).second) return fail("word-render:invalid-archive");
  }
  auto output = ensure_presentation_output_dir(env, request.output_dir);
  if (!output) return base::fail(std::string(kWordRenderOutputPath) + output_dir_fault(env, request.output_dir));
  // A folder that cannot take the results is told before the office program starts.
  if (std::string fault = os::folder_write_fault(output->path); !fault.empty()) {
    return base::fail(std::string(kWordRenderOutputPath) + fault);
  }
  const LibreOfficeRuntimeStatus runtime = locate();
  if (!runtime.available || !runtime.command) return fail("word-render:runtime-missing");

  auto temp = env.open_folder(env.temp_dir(), {.create = false, .follow = os::Follow::Yes});
  if (!temp) return fail(kWordRenderOutputPath);
  const GatedFolder temp_folder{std::shared_ptr<os::Folder>(std::move(*temp)), env.temp_dir()};
  // Staged documents and the scripts python runs: private to this user.
  auto made = create_unique_word_dir(temp_folder, kBatchFolderPrefix, 0700);
  if (!made) return base::fail(std::move(made.error()));
  const OwnedFolder batch(temp_folder.folder, std::move(*made));
  const fs::path& batch_path = batch.path();

  WordJobContext context;
  context.refresh_fields = request.refresh_fields;
  context.output_folder = std::move(*output);
  context.emit = emit;
  context.job_id = request.job_id;
  context.total = request.input_paths.size();
  context.outputs = batch_path / "outputs";
  // Done before any input is read, so an unusable watermark or password setting costs no staging
  // work.
  if (auto prepared = prepare_steps(env, request, batch_path, context); !prepared) {
    return base::fail(std::move(prepared.error()));
  }
  auto inputs = batch.folder().open_folder("inputs", true);
  auto outputs = batch.folder().open_folder("outputs", true);
  if (!inputs || !outputs) return fail(kWordRenderOutputPath);

  // One cache serves the whole batch, so its byte totals add up over all inputs instead of
  // starting again for each.
  WordArchiveCache cache;
  const WordStaging staging{**inputs, batch_path / "inputs", context.outputs, cache, archives, *expected,
                            request.refresh_fields};
  std::vector<WordManifestItem> manifest;
  for (std::size_t index = 0; index < request.input_paths.size(); ++index) {
    WordFileResult record;
    record.input_path = request.input_paths[index];
    const auto archive = archives.find(record.input_path);
    record.source_name = source_name_of(archive != archives.end() ? std::string_view(archive->second.entry_name)
                                                                  : std::string_view(record.input_path));
    // The record is added before staging can fail, so files[i] belongs to input_paths[i] whatever
    // happens. The reference taken next holds only until the following push_back, which may move
    // the records.
    context.files.push_back(std::move(record));
    WordFileResult& current = context.files.back();
    if (conversion::conversion_stop_requested()) {
      current.status = kStatusCancelled;
      current.error = std::string(kWordRenderCancelled);
      // The loop goes on instead of stopping, so that the remaining inputs get a record as well.
      continue;
    }
    auto item = prepare_word_input(env, staging, index, current);
    if (!item) {
      current.status = kStatusFailed;
      current.error = std::move(item.error());
      continue;
    }
    manifest.push_back(std::move(*item));
    context.staged.insert(index);
    emit_word_to_pdf_progress(context, index, kPhaseConverting);
  }

  // With nothing staged, or a stop already requested, the office program is not started and the
  // records are settled below.
  if (!context.staged.empty() && !conversion::conversion_stop_requested()) {
    // The driver reads the staged paths as text.
    if (!base::is_valid_utf8(batch_path.native())) return fail(kRenderFailed);
    if (auto written = write_new_file(batch.folder(), "manifest.json", manifest_text(manifest)); !written) {
      return base::fail(std::move(written.error()));
    }
    auto ran = run_word_driver(env, *runtime.command, batch_path, batch_path / "manifest.json", context);
    // A cancelled run is no failure: its pending records are marked cancelled further down. For
    // other errors only pending records are changed, so results already recorded by the driver
    // stand.
    if (!ran && ran.error() != kWordRenderCancelled) {
      for (const auto index : context.staged) {
        auto& record = context.files[index];
        if (record.status != kStatusPending) continue;
        record.status = kStatusFailed;
        record.error = ran.error();
      }
    }
  }

  // Read once before the loop, so a stop that arrives halfway through does not split the pending
  // records between cancelled and failed.
  const bool cancelled = conversion::conversion_stop_requested();
  for (std::size_t index = 0; index < context.files.size(); ++index) {
    auto& record = context.files[index];
    // This has to come before the pending records are turned into failures, or a cancelled batch
    // would report render errors.
    if (record.status == kStatusPending && cancelled) {
      record.status = kStatusCancelled;
      record.error = std::string(kWordRenderCancelled);
    }
    // A staged document the driver never reported is not left pending.
    if (record.status == kStatusPending) record.status = kStatusFailed;
    if (record.status == kStatusFailed && !record.error) record.error = std::string(kRenderFailed);
    // Inputs that were never staged have had no progress event so far, so their closing one is
    // sent here.
    if (record.status == kStatusFailed && !context.staged.contains(index)) {
      emit_word_to_pdf_progress(context, index, kPhaseDone);
    }
  }
  return WordConversionResult{request.job_id, std::move(context.files), conversion::conversion_stop_requested()};
}

// Runs one job from start to end and blocks until it is finished. A bad id or a busy converter is
// refused before the running id is touched, so the job already running can still be cancelled.
base::Result<WordConversionResult> convert_word_to_pdf(base::Runtime& runtime, os::Env& env,
                                                       WordToPdfRequest request, LocateLibreOffice locate,
                                                       conversion::EmitEvent emit) {
  if (!valid_job_id(request.job_id)) return fail(kInvalidOptions);
  auto guard = conversion::begin_conversion();
  if (!guard) return fail("word-render:busy");
  set_running_job(request.job_id);
  // The job refers to env directly, which holds because join() waits here until it has ended. The
  // lambda is mutable so that it can overwrite its own copy of the request.
  auto outcome = runtime
                     .spawn_blocking([&env, request = std::move(request), locate = std::move(locate),
                                      emit = std::move(emit)]() mutable {
                       auto result = run_word_batch(env, request, locate, emit);
                       // The password is not kept past the batch.
                       if (request.encryption) {
                         auto& password = request.encryption->password;
                         // An ordinary memset just before the string is destroyed could be
                         // optimized away; OPENSSL_cleanse is not.
                         OPENSSL_cleanse(password.data(), password.size());
                       }
                       return result;
                     })
                     .join();
  // The id is cleared while the guard is still held. The other way round, a new job could start in
  // between and have its own id erased.
  set_running_job(std::nullopt);
  guard.reset();
  // This outer error means the pool job itself failed; the batch's own errors are inside the
  // result returned next.
  if (!outcome) return fail(kRenderFailed);
  return std::move(*outcome);
}

// Returns false, and stops nothing, when no job runs or another id is running. A true answer means
// that the stop was requested, not that the job has ended.
bool cancel_word_to_pdf(std::string_view job_id) {
  {
    std::lock_guard lock(job_id_mutex);
    if (!running_job_id || *running_job_id != job_id) return false;
  }
  // The flag is set before the process is killed, so whoever notices the child's end can already
  // see that it was a cancellation.
  conversion::request_conversion_stop();
  // The record stays for its owner, which clears only its own.
  os::kill_process_tree(conversion::CONVERSION_CHILD_PID.load());
  return true;
}

// Hands out a copy made under the lock, which stays valid when the job ends; empty when no job is
// running.
std::optional<std::string> current_word_job_id() {
  std::lock_guard lock(job_id_mutex);
  return running_job_id;
}

}  // namespace native_runtime::office::word
