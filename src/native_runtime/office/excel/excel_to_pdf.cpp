/*
 * Converts a batch of workbooks to PDFs and publishes them as one folder with a manifest. All
 * inputs are checked before anything is created; PDFs then gather in a hidden staging folder
 * inside the output folder, while each workbook gets a work folder of its own. A workbook that
 * fails to render adds an error entry and the batch goes on, whereas a cancel or a fault of the
 * batch itself returns at once. The manifest is written last, and a rename then makes the folder
 * visible under its final name.
 */
#include "native_runtime/office/excel/excel_to_pdf.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/strings.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/office/excel/excel_input.h"
#include "native_runtime/office/excel/excel_render.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/presentation/presentation_outputs.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/json.h"
#include "payload/path_rules.h"
#include "payload/write.h"

namespace native_runtime::office::excel {

// Shared by all batches of the process and never reset, so two folders made here do not get the
// same number; the process id in the name separates running processes.
std::atomic<std::uint64_t> EXCEL_WORK_COUNTER{0};

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

constexpr std::string_view kOutputPath = "excel-render:output-path";
constexpr std::string_view kRenderFailed = "excel-render:render-failed";
constexpr std::string_view kCancelled = "excel-render:cancelled";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kBatchTag = "to_pdf";
constexpr std::string_view kBatchBase = "excel_batch";
constexpr std::string_view kDevelopmentSource = "dev-runtime-cache";
constexpr std::string_view kDevelopmentWarning = "Using local development LibreOffice runtime cache.";
constexpr int kMaxNames = 10000;
constexpr std::uint64_t kMinPdfBytes = 16;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// ".plovarix-excel-render-<pid>-<n>", new, in `parent`.
base::Result<std::unique_ptr<OwnedFolder>> create_excel_work_dir(const ExcelWorkFolder& parent) {
  const std::string prefix = ".plovarix-excel-render-" + std::to_string(::getpid()) + "-";
  // What a run that was killed left here goes first.
  os::remove_stale_staging_once(*parent.folder);
  // With process id 4242, a first batch would take ".plovarix-excel-render-4242-0" for staging and
  // "-1" for its first workbook. A taken name moves on to the next number; another error would
  // only repeat, so it ends the search.
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    const std::string name = prefix + std::to_string(EXCEL_WORK_COUNTER.fetch_add(1));
    auto made = parent.folder->make_folder(name, 0700);
    if (made) {
      return std::make_unique<OwnedFolder>(
          parent.folder, ExcelWorkFolder{std::shared_ptr<os::Folder>(std::move(*made)), parent.path / name});
    }
    if (made.error().code != EEXIST) return base::fail(with_office_output_fault(std::string(kOutputPath), parent.path));
  }
  return fail(kOutputPath);
}

// "<base>.pdf", "<base>_1.pdf" … whose lower-case form this batch has not used.
base::Result<std::string> reserve_excel_output_name(std::set<std::string>& used, std::string_view source_name) {
  const std::string base_name = safe_output_stem(source_name);
  for (int n = 0; n < kMaxNames; ++n) {
    const std::string candidate = n == 0 ? base_name + ".pdf" : base_name + "_" + std::to_string(n) + ".pdf";
    if (used.insert(base::ascii_lower(candidate)).second) return candidate;
  }
  return fail(kOutputPath);
}

void emit_progress(const conversion::EmitEvent& emit, ExcelToPdfProgress progress) {
  // An empty callback is allowed: the conversion then runs without reporting.
  if (!emit) return;
  base::ignore_result(emit(kExcelProgressEvent, payload::to_json(progress)), "a window that is gone misses it");
}

// Says whether a failed direct render deserves the compatibility route. The bare render-failed
// code and the one followed by an output line both qualify; a timeout, a cancel or a missing
// runtime does not, as a conversion would not cure it. An .ods is left out because it already has
// the format that route would produce.
bool is_fallback_candidate(std::string_view error, const fs::path& input) {
  const auto extension = path_extension(input.native());
  const bool ods = extension && base::ascii_lower(*extension) == "ods";
  return error.size() > 25 && error.starts_with(kRenderFailed) && !ods;
}

struct Accepted {
  std::uint64_t bytes = 0;
  std::uint64_t pages = 0;
};

// The staged PDF looked at: none for a rejected one (deleted), an error when
// it cannot be examined at all.
base::Result<std::optional<Accepted>> accept_pdf(os::Env& env, const OwnedFolder& staging, const std::string& name) {
  const fs::path path = staging.path() / name;
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info) return fail(kRenderFailed);
  auto bytes = env.read_file(path, os::Env::kUnlimited, os::Follow::Yes);
  if (!bytes) return fail(kRenderFailed);
  // The file is looked at both with and without following links, and both views must be regular,
  // so a symbolic link in place of the PDF is rejected.
  auto own = env.file_info(path, os::Follow::No);
  const bool accepted = own && own->kind == os::FileKind::Regular && info->kind == os::FileKind::Regular &&
                        info->size >= kMinPdfBytes && bytes->size() >= 5 && bytes->starts_with("%PDF-");
  if (!accepted) {
    base::ignore_result(staging.folder().remove(name), "a leftover goes with the staging folder");
    return std::optional<Accepted>();
  }
  // The whole file was read because the page count works on its bytes. A count of 0 does not
  // reject the PDF; the caller adds a warning instead.
  return std::optional<Accepted>(Accepted{info->size, count_pdf_pages(*bytes)});
}

// The entries "a.xlsx: x" and "b.xlsx: y" become "a.xlsx: x | b.xlsx: y".
std::string join_entries(const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += " | ";
    joined += entry;
  }
  return joined;
}

base::Status write_manifest(os::Folder& folder, const std::string& text) {
  auto file = folder.create_file(kManifestName, 0644);
  if (!file) return fail("excel-render:write-failed");
  auto written = os::write_all(**file, text);
  // Sync and close are checked as well, since a full or failing disk may report a write error only
  // then. Each step runs only if the one before succeeded.
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (!written) return fail("excel-render:write-failed");
  return {};
}

}  // namespace

// Builds the manifest from a finished result: counts, output folder and warnings must be set
// before the call, or the file records their defaults.
std::string excel_manifest_text(const ExcelToPdfResult& result, const payload::ExcelToPdfOptions& options) {
  using payload::Json;
  Json outputs = Json::array();
  for (const auto& output : result.outputs) {
    outputs.push_back({{"exportedSheetCount", output.exported_sheet_count},
                       {"inputBytes", output.input_bytes},
                       {"inputPath", output.input_path},
                       {"outputBytes", output.output_bytes},
                       {"outputFile", output.output_file},
                       {"outputPath", output.output_path},
                       {"pageCount", output.page_count},
                       {"sheetCount", output.sheet_count},
                       {"sourceName", output.source_name},
                       {"visibleSheetCount", output.visible_sheet_count},
                       {"warnings", output.warnings}});
  }
  Json manifest = Json::object();
  manifest["errors"] = result.errors;
  manifest["failCount"] = result.fail_count;
  manifest["options"] = {{"orientation", options.orientation},
                         {"paper", options.paper},
                         {"scale", options.scale},
                         {"sheetRange", options.sheet_range}};
  manifest["outputDir"] = result.output_dir;
  manifest["outputs"] = std::move(outputs);
  manifest["renderer"] = libreoffice_status_to_json_value(result.renderer);
  manifest["successCount"] = result.success_count;
  manifest["tool"] = result.tool;
  manifest["warnings"] = result.warnings;
  // Indented by two spaces with non-ASCII text kept as it is. The replace handler matters for file
  // names and process messages: invalid UTF-8 would otherwise make dump throw.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Runs on the calling thread and checks for a stop request between workbooks; within one, the
// render does so. The returned paths lie under the final folder, which exists only once publishing
// has succeeded.
base::Result<ExcelToPdfResult> run_excel_to_pdf(os::Env& env, const ExcelToPdfRequest& request,
                                                const LocateLibreOffice& locate,
                                                const conversion::EmitEvent& emit) {
  const std::size_t total = request.input_paths.size();
  if (total < 1 || total > kMaxExcelInputs) return fail("excel-render:invalid-file-count");
  auto options = payload::validate_excel_options(request.options);
  if (!options) return base::fail(std::move(options.error()));
  std::vector<ExcelToPdfInput> inputs;
  // One unacceptable workbook refuses the whole batch here, before the runtime is located or a
  // folder made. Failures while rendering are treated more mildly and counted per workbook.
  for (const auto& path : request.input_paths) {
    auto input = validate_excel_input(env, path);
    if (!input) return base::fail(std::move(input.error()));
    inputs.push_back(std::move(*input));
  }
  ExcelToPdfResult result;
  result.renderer = locate();
  if (!result.renderer.available) return fail("excel-render:runtime-missing");
  auto output = ensure_presentation_output_dir(env, request.output_dir);
  if (!output) return base::fail(std::string(kOutputPath) + output_dir_fault(env, request.output_dir));
  const ExcelWorkFolder out_folder = std::move(*output);
  // A folder that cannot take the result is told before the office program starts.
  if (std::string fault = os::folder_write_fault(out_folder.path); !fault.empty()) {
    return base::fail(std::string(kOutputPath) + fault);
  }
  // A single workbook lends its own name to the folder; several share a fixed base name.
  auto batch_path = unique_output_name(out_folder, total == 1 ? std::string_view(inputs[0].name) : kBatchBase,
                                       kBatchTag);
  if (!batch_path) return base::fail(with_office_output_fault(std::string(kOutputPath), out_folder.path));
  // Made inside the output folder so that publishing is a rename within one folder, not a copy.
  auto staging = create_excel_work_dir(out_folder);
  if (!staging) return base::fail(std::move(staging.error()));
  // Settled before the first render because the results record paths under it, although the PDFs
  // still lie in staging.
  const fs::path& final_path = *batch_path;

  std::set<std::string> used_names;
  for (std::size_t i = 0; i < total; ++i) {
    const ExcelToPdfInput& input = inputs[i];
    if (conversion::conversion_stop_requested()) return fail(kCancelled);
    const std::uint64_t current = i + 1;
    // Percentages are whole-number shares of the batch, capped so that 100 is left for the end.
    // With three workbooks, the second reports 33 at preparing, 118 / 3 = 39 at converting and 66
    // at publishing; the third ends at 99 instead of 100.
    emit_progress(emit, {input.name, current, total, std::min<std::uint64_t>(100 * i / total, 95), "preparing"});
    auto name = reserve_excel_output_name(used_names, input.name);
    if (!name) return base::fail(std::move(name.error()));
    auto work = create_excel_work_dir(out_folder);
    if (!work) return base::fail(std::move(work.error()));
    emit_progress(emit,
                  {input.name, current, total, std::min<std::uint64_t>((100 * i + 18) / total, 96), "converting"});

    // The PDF goes straight to staging, so it survives the removal of the work folder. The job
    // only refers to the input, options and work folder, which all outlive it in this iteration.
    const ExcelRenderJob job{result.renderer, input, (*staging)->path() / *name, *options,
                             (*work)->held()};
    // A WPS workbook takes the compatibility route at once, and a failure there is final. Others
    // try the direct route first and get the second one only for a render failure.
    bool normalized = is_wps_workbook(env, input.path);
    auto rendered = normalized ? render_workbook_normalized(env, job) : run_excel_uno_render(env, job);
    if (!rendered && !normalized && is_fallback_candidate(rendered.error(), input.path)) {
      normalized = true;
      auto again = render_workbook_normalized(env, job);
      // A cancel during the second attempt replaces the first error, so that the check below sees
      // the exact code and stops the batch. Any other second failure is joined to the first, as in
      // "excel-render:render-failed:x | excel-render:timeout".
      if (again || again.error() == kCancelled) {
        rendered = std::move(again);
      } else {
        rendered = base::fail(rendered.error() + " | " + again.error());
      }
    }
    if (!rendered && rendered.error() == kCancelled) return fail(kCancelled);
    if (!rendered) {
      // Told while the run's files still stand: a disk it filled is full now.
      result.errors.push_back(input.name + ": " + with_office_output_fault(std::move(rendered.error()), out_folder.path));
    } else {
      auto accepted = accept_pdf(env, **staging, *name);
      // A PDF that cannot be examined ends the batch, while one that was examined and rejected
      // costs only its own workbook.
      if (!accepted) return base::fail(std::move(accepted.error()));
      if (!*accepted) {
        result.errors.push_back(input.name + ": " + with_office_output_fault(std::string(kRenderFailed), out_folder.path));
      } else {
        ExcelToPdfOutput out;
        out.source_name = input.name;
        out.input_path = payload::display_path_string(input.path);
        out.input_bytes = input.size;
        out.output_path = payload::display_path_string(final_path / *name);
        out.output_file = *name;
        out.output_bytes = (*accepted)->bytes;
        out.page_count = (*accepted)->pages;
        out.sheet_count = rendered->sheet_count;
        out.visible_sheet_count = rendered->visible_sheet_count;
        out.exported_sheet_count = rendered->exported_sheet_count;
        if (normalized) out.warnings.emplace_back(kNormalizedWarning);
        if (out.page_count == 0) out.warnings.emplace_back(kPagesUnverifiedWarning);
        result.outputs.push_back(std::move(out));
      }
    }
    // Removed now and not at the end of the batch, so the temporary files of several workbooks do
    // not pile up on the output disk.
    work->reset();
    emit_progress(emit, {input.name, current, total, std::min<std::uint64_t>(100 * (i + 1) / total, 99), "publishing"});
  }

  // Each workbook that gets through the loop adds to exactly one of the two lists, so the counts
  // sum to the number of inputs.
  result.success_count = result.outputs.size();
  result.fail_count = result.errors.size();
  // One good PDF is enough to publish; the failures then travel in the result and the manifest.
  // With none, no folder appears and the joined errors are the answer.
  if (result.outputs.empty()) return base::fail("excel-render:all-failed:" + join_entries(result.errors));
  if (result.renderer.source == kDevelopmentSource) result.warnings.emplace_back(kDevelopmentWarning);
  result.output_dir = payload::display_path_string(final_path);
  result.manifest_path = payload::display_path_string(final_path / kManifestName);
  // Written after the counts, warnings and output folder are filled in, and before the rename, so
  // the folder shows up with its manifest complete.
  if (auto written = write_manifest((*staging)->folder(), excel_manifest_text(result, *options)); !written) {
    return base::fail(with_office_output_fault(std::move(written.error()), out_folder.path));
  }
  // Both names lie in the output folder. A folder that took the final name since it was chosen is
  // not overwritten; the publish fails instead.
  if (auto moved = os::publish_folder_no_replace(*out_folder.folder, (*staging)->name(), final_path.filename().string());
      !moved) {
    return base::fail(with_office_output_fault("excel-render:publish-failed:" + moved.error().text(), out_folder.path));
  }
  (*staging)->published();
  emit_progress(emit, {"", total, total, 100, "complete"});
  return result;
}

// Hands the batch to the conversion guard with this tool's own busy and worker-failure messages.
// The request and callbacks are moved into the task, but `env` is captured by reference and must
// outlive the conversion.
base::Result<ExcelToPdfResult> convert_excel_to_pdf(base::Runtime& runtime, os::Env& env, ExcelToPdfRequest request,
                                                    LocateLibreOffice locate, conversion::EmitEvent emit) {
  return conversion::run_guarded_conversion<ExcelToPdfResult>(
      runtime, kExcelBusy, kExcelWorkerFailed,
      [&env, request = std::move(request), locate = std::move(locate), emit = std::move(emit)] {
        return run_excel_to_pdf(env, request, locate, emit);
      });
}

}  // namespace native_runtime::office::excel
