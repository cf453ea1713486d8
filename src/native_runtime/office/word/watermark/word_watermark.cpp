/*
 * Puts a one-page watermark PDF over chosen pages of rendered documents by running qpdf.
 * qpdf_check_watermark must come first: it validates the selection and the watermark, stores the
 * file in the batch folder and returns the PreparedWatermark that qpdf_overlay_watermark reads for
 * each document. The overlay step writes a sibling file, has it checked and only then renames it
 * over the rendered PDF. Both go through run_watermark_qpdf, which turns the outcomes of the qpdf
 * step into word-render codes.
 */
#include "native_runtime/office/word/watermark/word_watermark.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/base64.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

// qpdf ends its printed page count with a line break, which has to go before the text can be
// compared with "1".
std::string trimmed_output(const core::pdf_engine::QpdfOutput& output) {
  return std::string(base::trim_unicode(base::utf8_lossy(output.stdout_bytes.view())));
}

// Removes the stamped sibling and answers `code`.
std::unexpected<std::string> discard_stamped(os::Env& env, const fs::path& stamped, std::string_view code) {
  base::ignore_result(env.remove(stamped), "a sibling that cannot be removed changes no answer");
  return base::fail(std::string(code));
}

}  // namespace

base::Result<core::pdf_engine::QpdfOutput> run_watermark_qpdf(os::Env& env, const fs::path& qpdf_path,
                                                              const std::vector<std::string>& arguments) {
  auto ran = core::pdf_engine::block_on_pdf_compress(env, qpdf_path, arguments);
  if (!ran) {
    const std::string& error = ran.error();
    // Matching only the end of the code makes the mapping independent of the prefix that the
    // shared qpdf step puts before it.
    if (error.ends_with(":cancelled")) return base::fail(std::string(kWordRenderCancelled));
    if (error.ends_with(":timeout")) return base::fail(std::string(kWordRenderTimeout));
    return base::fail(std::string(kWatermarkFailed));
  }
  if (ran->exit_code != 0) return base::fail(std::string(kWatermarkFailed));
  return ran;
}

base::Result<PreparedWatermark> qpdf_check_watermark(os::Env& env, payload::WordWatermarkInput input,
                                                     const fs::path& batch_folder) {
  // Only validity matters here, so the parsed pages are dropped: no document's page count is known
  // yet. qpdf_overlay_watermark parses the same text again for each document.
  if (auto pages = payload::parse_watermark_pages(input.pages, kWatermarkPageCeiling); !pages) {
    return base::fail(std::string(kWatermarkPages));
  }
  // Bounded before decoding, so an oversized text costs no allocation.
  if (input.pdf_base64.size() > kMaxWatermarkBase64Characters) return base::fail(std::string(kWatermarkOptions));
  auto bytes = payload::decode_base64_standard(input.pdf_base64);
  if (!bytes) return base::fail(std::string(kWatermarkOptions));
  // Swapping with an empty string gives the memory of up to 5592408 characters back at once, where
  // clear() could keep the capacity.
  std::string().swap(input.pdf_base64);
  const std::string_view pdf(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (pdf.size() < kMinWatermarkBytes || pdf.size() > kMaxWatermarkBytes || !pdf.starts_with("%PDF-")) {
    return base::fail(std::string(kWatermarkOptions));
  }
  // Located before anything is written, so a missing qpdf leaves no watermark file behind.
  auto qpdf = core::pdf_engine::locate_qpdf(env);
  if (!qpdf) return base::fail(std::string(kWatermarkEngine));
  if (!batch_folder.is_absolute()) return base::fail(std::string(kWordRenderOutputPath));
  const fs::path watermark_path = batch_folder / kWatermarkFileName;
  os::ReplaceOptions options;
  // Readable and writable by the owner only.
  options.mode = 0600;
  if (!os::replace_file_atomically(env, watermark_path, pdf, options)) {
    return base::fail(std::string(kWordRenderOutputPath));
  }
  auto checked = run_watermark_qpdf(env, *qpdf, {"--check", watermark_path.string()});
  if (!checked) return base::fail(std::move(checked.error()));
  auto counted = run_watermark_qpdf(env, *qpdf, {"--show-npages", watermark_path.string()});
  if (!counted) return base::fail(std::move(counted.error()));
  if (trimmed_output(*counted) != "1") return base::fail(std::string(kWatermarkOptions));
  return PreparedWatermark{*qpdf, watermark_path, std::move(input.pages)};
}

// The inner loop extends a run while the next page is exactly one higher and leaves the iterator
// on the first page outside it, so the outer loop needs no step of its own. For 2, 3, 9 the first
// pass writes "2-3" and stops at 9, and the second adds ",9". This relies on the set being sorted
// and free of duplicates; an empty set gives an empty text.
std::string watermark_page_runs(const std::set<std::uint32_t>& pages) {
  std::string out;
  auto it = pages.begin();
  while (it != pages.end()) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    for (++it; it != pages.end() && *it == last + 1; ++it) last = *it;
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last != first) out += '-' + std::to_string(last);
  }
  return out;
}

base::Result<std::uint32_t> qpdf_overlay_watermark(os::Env& env, const PreparedWatermark& watermark,
                                                   const fs::path& rendered) {
  // qpdf reads its first argument as an option when it starts with "-".
  if (!rendered.is_absolute() || !rendered.has_filename()) return base::fail(std::string(kWatermarkFailed));
  auto counted = run_watermark_qpdf(env, watermark.qpdf_path, {"--show-npages", rendered.string()});
  if (!counted) return base::fail(std::move(counted.error()));
  const auto page_count = core::pdf_engine::parse_qpdf_page_count(counted->stdout_bytes.span());
  if (!page_count || *page_count == 0 || *page_count > kWatermarkPageCeiling) {
    return base::fail(std::string(kWatermarkOptions));
  }
  // The stored selection is now read against this document's real page count instead of the
  // general ceiling.
  auto pages = payload::parse_watermark_pages(watermark.pages, *page_count);
  if (!pages) return base::fail(std::string(kWatermarkPages));

  // "/b/report.pdf" gives "/b/report.watermarked.pdf". Staying in the same folder is what lets a
  // single rename finish the job.
  fs::path stamped = rendered;
  stamped.replace_extension(kStampedExtension);
  // A leftover of an earlier run goes first, so qpdf makes a new file rather
  // than writing through whatever holds the name.
  base::ignore_result(env.remove(stamped), "a name still taken fails the stamping below");

  // An empty --from gives the overlay no pages in sequence, and --repeat=1 then supplies the
  // watermark's page for each target page. Without the repeat nothing would be stamped.
  std::vector<std::string> arguments{rendered.string(), "--overlay", watermark.watermark_path.string(), "--from=",
                                     "--repeat=1"};
  // A blank selection leaves --to out, and qpdf then covers all pages. Pages 1, 2 and 5 give
  // "--to=1-2,5".
  if (!base::trim_unicode(watermark.pages).empty()) arguments.push_back("--to=" + watermark_page_runs(*pages));
  // Ends the overlay options; what follows is the output file.
  arguments.push_back("--");
  arguments.push_back(stamped.string());

  if (auto ran = run_watermark_qpdf(env, watermark.qpdf_path, arguments); !ran) {
    return discard_stamped(env, stamped, ran.error());
  }
  // Links are not followed, so a link under the sibling's name is not accepted as qpdf's output.
  auto info = env.file_info(stamped, os::Follow::No);
  if (!info || info->kind != os::FileKind::Regular) return discard_stamped(env, stamped, kWatermarkFailed);
  if (info->size > kMaxStampedPdfBytes) return discard_stamped(env, stamped, kWordRenderOutputTooLarge);
  if (auto checked = run_watermark_qpdf(env, watermark.qpdf_path, {"--check", stamped.string()}); !checked) {
    return discard_stamped(env, stamped, checked.error());
  }
  // A stop may arrive after the last qpdf run has ended. This is the last point where it can still
  // leave the rendered PDF unstamped.
  if (core::conversion::conversion_stop_requested()) return discard_stamped(env, stamped, kWordRenderCancelled);
  // One rename over the rendered PDF: it holds either its old bytes or the
  // stamped ones, never nothing.
  if (!env.rename(stamped, rendered)) return discard_stamped(env, stamped, kWatermarkFailed);
  return static_cast<std::uint32_t>(pages->size());
}

}  // namespace native_runtime::office::word
