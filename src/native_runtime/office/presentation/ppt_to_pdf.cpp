/*
 * Turns one presentation into a PDF with the office program and publishes the result as a new
 * folder. convert_ppt_to_pdf puts run_ppt_to_pdf under the conversion guard; that function checks
 * the input, finds the runtime, picks the final name and makes a staging folder.
 * run_soffice_convert then renders into a work folder inside the staging folder, copies the PDF
 * up, checks it, writes the manifest and renames the staging folder into place. Failures travel as
 * text codes, some with a detail appended. Until the rename has succeeded the staging folder
 * belongs to its owner object, which removes it on any early return.
 */
#include "native_runtime/office/presentation/ppt_to_pdf.h"

#include <memory>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/libreoffice/profile_settings.h"
#include "native_runtime/office/presentation/presentation_input.h"
#include "native_runtime/office/presentation/presentation_outputs.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/json.h"
#include "payload/path_rules.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

constexpr std::string_view kOutputPath = "ppt-render:output-path";
constexpr std::string_view kRuntimeMissing = "ppt-render:runtime-missing";
constexpr std::string_view kRenderFailed = "ppt-render:render-failed";
constexpr std::string_view kCancelled = "ppt-render:cancelled";
constexpr std::string_view kTimeout = "ppt-render:timeout";
constexpr std::string_view kWriteFailed = "ppt-render:write-failed";
constexpr std::string_view kPublishFailed = "ppt-render:publish-failed";
// run_ppt_to_pdf compares the whole error with this code before it looks for missing disk space,
// so a detail appended earlier turns that step off.
constexpr std::string_view kStoreFailed = "ppt-render:render-failed:store-failed";
constexpr std::string_view kWorkFolder = ".work";
constexpr std::string_view kSofficeOutFolder = "out";
constexpr std::string_view kManifestName = "manifest.json";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

using StagingFolder = OwnedFolder;

// What one run needs, filled by position in run_ppt_to_pdf, so the order of the fields matters.
// The references point at that function's locals; a job must not outlive the call.
struct SofficeJob {
  const ValidatedPresentation& input;
  const LibreOfficeRuntimeStatus& status;
  StagingFolder& staging;
  os::Folder& work;
  fs::path work_path;
  // Nothing exists under this path until the rename at the end. It is used for the paths the
  // result reports and for the name to publish under.
  fs::path final_path;
  std::string output_file;
  bool temporary = false;
};

// One run of the office program as the tracked conversion child; the
// answer's code for every way it can end other than exit code 0.
base::Status run_tracked_soffice(os::Env& env, const fs::path& command, const fs::path& profile,
                                 const std::vector<std::string>& arguments) {
  // Zero means that no child was recorded, in which case there is nothing to forget after the run.
  std::uint32_t recorded = 0;
  auto started = [&recorded](const os::Child& child) {
    // The cast below would turn a pid of -1 into 4294967295, a number that belongs to no child of
    // ours.
    if (child.pid() <= 0) return;
    recorded = static_cast<std::uint32_t>(child.pid());
    conversion::record_conversion_child(recorded);
    // A cancel between the guard and this record found nothing to end.
    if (conversion::conversion_stop_requested()) os::kill_process_tree(recorded);
  };
  auto ran = run_office_program(env, command, profile, arguments, started);
  // Done before any of the returns below: once the child has ended the system may give its number
  // to another process, and a later cancel must not hit that one.
  if (recorded != 0) conversion::forget_conversion_child(recorded);
  if (!ran) return fail(kRuntimeMissing);
  // A stop request wins over the timeout, so a user who cancelled is not told that the run took
  // too long.
  if (ran->timed_out) return fail(conversion::conversion_stop_requested() ? kCancelled : kTimeout);
  // Checked before the exit status, since a child ended by a cancel also looks like a failed run.
  // A cancel that arrives just after a good run still discards its result.
  if (conversion::conversion_stop_requested()) return fail(kCancelled);
  if (!ran->status) return fail(kRenderFailed);
  if (!ran->status->success()) {
    // The first line with text becomes the detail: standard error of "\n  Error: x\n" gives
    // "ppt-render:render-failed:Error: x". With no output at all the fixed sentence takes its
    // place.
    auto line = first_output_line(ran->stderr_bytes, ran->stdout_bytes);
    return base::fail(std::string(kRenderFailed) + ":" + (line ? *line : std::string(kPptConversionFailed)));
  }
  // The office program ends with success also when it could not store the
  // PDF; its report names the failed store and an input-output error.
  if (ran->stderr_bytes.find("impl_store") != std::string::npos &&
      ran->stderr_bytes.find("Error Area:Io") != std::string::npos) {
    return fail(kStoreFailed);
  }
  return {};
}

// Each step runs only if the one before it succeeded, and a failed sync or close counts as a
// failed write. A partial file can stay behind here; it goes with the unpublished staging folder.
base::Status write_manifest(os::Folder& folder, const std::string& text) {
  auto file = folder.create_file(kManifestName, 0644);
  if (!file) return fail(kWriteFailed);
  auto written = os::write_all(**file, text);
  // Synced before the folder is published, so that the manifest's content is handed to the disk
  // before the final name appears.
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (!written) return fail(kWriteFailed);
  return {};
}

// Runs the office program and carries its PDF to publication. A return before the rename leaves
// job.staging unpublished, so the caller's owner object clears away whatever was written. The
// order is fixed: copy, check, drop the work folder, write the manifest, rename.
base::Result<PptConversionResult> run_soffice_convert(os::Env& env, const SofficeJob& job) {
  if (!job.status.command) return fail(kRuntimeMissing);
  auto out_folder = job.work.open_folder(kSofficeOutFolder, true);
  if (!out_folder) return fail(kOutputPath);
  // The open handle serves to list the folder and copy from it; the path is needed for the
  // program's command line.
  const PresentationFolder out{std::shared_ptr<os::Folder>(std::move(*out_folder)), job.work_path / kSofficeOutFolder};
  auto product = core::data_folder::product_data_dir(env);
  if (!product) return base::fail(product.error());
  const fs::path profile = *product / kPptProfileFolder / kPptProfileVersion;
  // Private: the profile keeps what the office program remembers.
  if (!os::open_private_folder(env, profile)) return fail(kOutputPath);
  write_office_profile_settings(env, profile);

  // The input goes in as its canonical path, the one the checks were made on. Being absolute it
  // starts with "/", so a file name that begins with "-" cannot be taken for an option.
  if (auto ran = run_tracked_soffice(env, *job.status.command, profile,
                                     {"--convert-to", "pdf:impress_pdf_Export", "--outdir", out.path.string(),
                                      job.input.canonical_path.string()});
      !ran) {
    return base::fail(std::move(ran.error()));
  }

  auto rendered = find_rendered_pdf(out, job.input.file_name);
  if (!rendered) return base::fail(std::move(rendered.error()));
  // The PDF moves from the program's own name to the chosen one, at the top of the staging folder.
  if (auto copied =
          os::copy_no_replace(*out.folder, rendered->filename().string(), job.staging.folder(), job.output_file, 0644);
      !copied) {
    // The rendered file's size tells the fault report how much room the copy needed; 0 stands in
    // when it cannot be measured.
    auto size = env.file_info(*rendered, os::Follow::No);
    return base::fail(std::string(kWriteFailed) +
                      os::output_fault_detail(copied.error().code, job.staging.path(), size ? size->size : 0));
  }
  // The check reads the copy that will be published, not the file the program wrote.
  auto check = verify_rendered_pdf(env, job.staging.path() / job.output_file, job.input.slide_count);
  if (!check) return base::fail(std::move(check.error()));
  // Must come after the copy and before the rename, or the work folder would be published along
  // with the PDF.
  os::remove_tree(job.staging.folder(), kWorkFolder);
  if (job.status.source == kDevelopmentRuntimeSource) check->warnings.emplace_back(kDevelopmentRuntimeWarning);

  PptConversionResult result;
  result.source_name = job.input.file_name;
  result.input_path = payload::display_path_string(job.input.canonical_path);
  result.input_bytes = job.input.bytes;
  result.renderer = job.status;
  result.slide_count = job.input.slide_count;
  result.page_count = check->page_count;
  // When no page could be counted, verify_rendered_pdf answers with the slide count, so this is
  // true then as well. For 12 slides and no countable page the result says 12 pages and a match,
  // and a warning tells that the count is unverified.
  result.page_count_matches_slides = check->page_count == job.input.slide_count;
  // The paths name the final folder although the files still lie in staging, because the manifest
  // is written from this record before the rename.
  result.output_dir = payload::display_path_string(job.final_path);
  result.output_path = payload::display_path_string(job.final_path / job.output_file);
  result.output_file = job.output_file;
  result.output_bytes = check->bytes;
  result.manifest_path = payload::display_path_string(job.final_path / kManifestName);
  result.temporary = job.temporary;
  result.warnings = std::move(check->warnings);

  // Written last, once the record is complete, and before the rename, so that the folder never
  // appears without its manifest.
  if (auto written = write_manifest(job.staging.folder(), ppt_manifest_text(result)); !written) {
    return base::fail(std::move(written.error()));
  }
  // renameat2(RENAME_NOREPLACE): a folder made meanwhile under the chosen
  // name, even an empty one, is never replaced.
  if (!os::publish_folder_no_replace(job.staging.parent(), job.staging.name(), job.final_path.filename().string())) {
    return fail(kPublishFailed);
  }
  // Tells the owner object that the folder has moved, so its destructor does not try to remove it.
  job.staging.published();
  return result;
}

}  // namespace

// Views into the decoded copy are walked line by line, so the line found is returned as a string
// of its own. For "\n \nfailed\r\n" the first two lines trim to nothing and "failed" is returned.
std::optional<std::string> first_output_line(std::string_view stderr_bytes, std::string_view stdout_bytes) {
  for (std::string_view bytes : {stderr_bytes, stdout_bytes}) {
    const std::string text = base::utf8_lossy(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      const std::string_view trimmed = base::trim_unicode(line);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

std::string ppt_output_path_error() { return std::string(kOutputPath); }

std::string ppt_manifest_text(const PptConversionResult& result) {
  payload::Json manifest = payload::Json::object();
  manifest["artifactKind"] = result.temporary ? "ppt-to-image-preview" : "ppt-to-pdf";
  manifest["inputBytes"] = result.input_bytes;
  manifest["inputPath"] = result.input_path;
  manifest["outputBytes"] = result.output_bytes;
  manifest["outputDir"] = result.output_dir;
  manifest["outputFile"] = result.output_file;
  manifest["outputPath"] = result.output_path;
  manifest["pageCount"] = result.page_count;
  manifest["pageCountMatchesSlides"] = result.page_count_matches_slides;
  manifest["renderer"] = libreoffice_status_to_json_value(result.renderer);
  manifest["slideCount"] = result.slide_count;
  manifest["sourceName"] = result.source_name;
  manifest["temporary"] = result.temporary;
  manifest["tool"] = result.tool;
  manifest["warnings"] = result.warnings;
  // With the replace handler a string that is not valid UTF-8 gets replacement characters; the
  // default handler would throw here.
  return manifest.dump(2, ' ', false, payload::Json::error_handler_t::replace);
}

// The input and the runtime are checked before any folder is touched, so a bad request leaves no
// trace in the output folder.
base::Result<PptConversionResult> run_ppt_to_pdf(os::Env& env, const PptToPdfRequest& request,
                                                 const LocateLibreOffice& locate) {
  auto input = validate_presentation_input(env, request.input_path);
  if (!input) return base::fail(std::move(input.error()));
  const LibreOfficeRuntimeStatus status = locate();
  if (!status.available) return fail(kRuntimeMissing);
  auto folder = ensure_presentation_output_dir(env, request.output_dir);
  // The folder check gives one code for all its failures; the second part adds the cause where one
  // can be told.
  if (!folder) return base::fail(std::move(folder.error()) + output_dir_fault(env, request.output_dir));
  // A folder that cannot take the result is told before the office program starts.
  if (std::string fault = os::folder_write_fault(folder->path); !fault.empty()) {
    return base::fail(std::string(kOutputPath) + fault);
  }
  // A given name wins even when empty, which yields "presentation". The stem names the PDF
  // directly, while the folder's name also gets a tag and, if taken, a number.
  const std::string stem = safe_output_stem(request.output_name ? *request.output_name : input->file_name);
  auto final_path = unique_output_name(*folder, stem, request.temporary ? kPreviewTag : kPdfTag);
  if (!final_path) return base::fail(std::move(final_path.error()));
  auto made = create_render_work_dir(*folder);
  if (!made) return base::fail(with_office_output_fault(std::move(made.error()), folder->path));
  // From here on each return removes the staging folder. The work handle is declared later and so
  // is closed before that removal.
  StagingFolder staging(folder->folder, std::move(*made));
  auto work = staging.folder().make_folder(kWorkFolder, 0700);
  if (!work) return base::fail(with_office_output_fault(std::string(kOutputPath), folder->path));
  const SofficeJob job{*input, status, staging, **work, staging.path() / kWorkFolder, *final_path, stem + ".pdf",
                       request.temporary};
  auto converted = run_soffice_convert(env, job);
  // Told while what was written still stands: a disk the run filled is full now.
  if (!converted && !converted.error().ends_with(kCancelled)) {
    // A cancelled run skips this: its code goes back as it is, with no disk fault attached.
    std::string error = with_office_output_fault(converted.error(), folder->path);
    // Its report does not tell why the store failed. Into a folder that can
    // be written, on a disk with less room than the presentation itself
    // takes, the room is what it lacked.
    if (error == kStoreFailed) {
      if (auto short_of = os::missing_space_detail(folder->path, input->bytes)) error += *short_of;
    }
    return base::fail(std::move(error));
  }
  return converted;
}

base::Result<PptConversionResult> convert_ppt_to_pdf(base::Runtime& runtime, os::Env& env, PptToPdfRequest request,
                                                     LocateLibreOffice locate) {
  // The task owns the request and the locator, because it runs on another thread. The environment
  // is held by reference and must outlive the run.
  return conversion::run_guarded_conversion<PptConversionResult>(
      runtime, kPptBusy, kPptWorkerFailed,
      [&env, request = std::move(request), locate = std::move(locate)] { return run_ppt_to_pdf(env, request, locate); });
}

}  // namespace native_runtime::office
