/*
 * Turns the partial PDF of a write session into a published file. finalize_pdf_enhance_write takes
 * the session, syncs and closes its file, has qpdf read it twice by path, and hands the hidden
 * name to resolve_pdf_enhance_output, which tries numbered names until a move succeeds. A
 * PartialFile guard spans these steps, so an early return needs no cleanup of its own. The file
 * must be closed before qpdf reads it, and publishing comes last.
 */
#include "native_runtime/pdf/enhance/pdf_enhance_output.h"

#include <atomic>
#include <cerrno>

#include "base/seams.h"
#include "native_runtime/core/file_commands/output_names.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "os/outputs.h"

namespace native_runtime::pdf::enhance {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutputPath = "pdf-enhance:output-path";
constexpr std::string_view kEnhancementFailed = "pdf-enhance:enhancement-failed";
constexpr unsigned kLastNumber = 9999;

// Tests make the moves fail with an errno; 0: they move.
base::Seam<int> injected_move_failure{"pdf-enhance.move-failure", 0};

os::OsResult<os::PublishedBy> move_no_replace(os::Folder& folder, std::string_view from, std::string_view to) {
  if (const int code = injected_move_failure.get(); code != 0) return os::os_fail(code);
  return os::publish_no_replace(folder, from, to);
}

// Removes the partial file on every way out unless it was published.
struct PartialFile {
  // A reference, so the session has to outlive the guard; finalize_pdf_enhance_write declares it
  // first, and it is therefore destroyed last.
  core::file_commands::PdfEnhanceWriteSession& session;
  bool published = false;
  ~PartialFile() {
    if (published) return;
    session.file.reset();
    base::ignore_result(session.folder->remove(session.partial_name), "cleanup; the failure is returned");
  }
};

std::unexpected<std::string> failed() { return base::fail(std::string(kEnhancementFailed)); }

}  // namespace

base::Result<std::string> resolve_pdf_enhance_output(os::Folder& folder, std::string_view from,
                                                     const fs::path& folder_path, std::string_view requested_name) {
  auto stem = core::file_commands::validate_pdf_enhance_file_name(requested_name);
  if (!stem) return base::fail(std::string(kOutputPath));
  for (unsigned n = 0; n <= kLastNumber; ++n) {
    const std::string candidate = n == 0 ? *stem + ".pdf" : *stem + "_" + std::to_string(n) + ".pdf";
    // The move itself tests whether the name is free; looking first would leave a gap in which
    // another process could take it.
    auto moved = move_no_replace(folder, from, candidate);
    if (moved) {
      // Published by a link where the file system has one: the hidden name goes.
      if (*moved != os::PublishedBy::Rename) {
        base::ignore_result(folder.remove(from), "the output stands; a leftover hidden name is harmless");
      }
      return (folder_path / candidate).string();
    }
    // Taken when anything stands there; any other failure ends the search.
    if (!folder.file_info(candidate, os::Follow::No)) {
      return base::fail(std::string(kOutputPath) + os::output_fault_detail(moved.error().code, folder_path, 0));
    }
  }
  return base::fail(std::string(kOutputPath));
}

base::Result<std::string> finalize_pdf_enhance_write(os::Env& env, core::file_commands::OutputSessions& sessions,
                                                     std::uint64_t session_id) {
  auto session = sessions.take_pdf_enhance_write_session(session_id);
  if (!session) return failed();
  PartialFile partial{*session};

  // Sync and close are judged together below, so a failed sync still lets the file be closed. A
  // null file makes both false.
  const bool synced = session->file && session->file->sync().has_value();
  const bool closed = session->file && session->file->close().has_value();
  session->file.reset();
  // An empty file and one over the limit end here, before qpdf is started.
  if (!synced || !closed || session->written == 0 || session->written > core::file_commands::kMaxPdfEnhanceBytes)
    return failed();

  auto qpdf = core::pdf_engine::locate_qpdf(env);
  if (!qpdf) return failed();
  const std::string path = (session->directory / session->partial_name).native();
  // --warning-exit-0 lets qpdf exit with 0 when it found only warnings, so a file it can read with
  // complaints still passes.
  auto checked = core::pdf_engine::run_qpdf(env, *qpdf, {"--warning-exit-0", "--check", path}, std::nullopt, false,
                               kEnhancementFailed);
  if (!checked) return base::fail(checked.error());
  // A folder removed under the session leaves qpdf nothing to check.
  if (checked->exit_code != 0) {
    return base::fail(std::string(kEnhancementFailed) + os::output_fault_detail(ENOENT, session->directory, 0));
  }
  auto counted =
      core::pdf_engine::run_qpdf(env, *qpdf, {"--show-npages", path}, std::nullopt, true, kEnhancementFailed);
  if (!counted) return base::fail(counted.error());
  const auto pages = core::pdf_engine::parse_qpdf_page_count(counted->stdout_bytes.span());
  // A count that cannot be parsed fails like a wrong one: with 12 pages expected, an answer of 11
  // or no number at all deletes the partial file.
  if (counted->exit_code != 0 || !pages || *pages != session->expected_pages) return failed();

  auto published = resolve_pdf_enhance_output(*session->folder, session->partial_name, session->directory,
                                              session->file_name);
  if (!published) return base::fail(published.error());
  // Set only once the move has succeeded; set earlier, a failed publish would leave the hidden
  // file behind.
  partial.published = true;
  return published;
}

}  // namespace native_runtime::pdf::enhance
