/*
 * Compresses a PDF losslessly with qpdf and publishes the result only if it is smaller than the
 * input and within any requested target. compress_pdf takes the conversion guard and owns the slot
 * for the temporary file, while run_compression does the work: it validates the input, counts its
 * pages, writes a hidden candidate, then checks, recounts and measures it. A candidate that misses
 * the target or saves nothing is a successful result with its own status, not an error.
 * Cancellation is tested between the longer steps.
 */
#include "native_runtime/pdf/compress/compress_pdf.h"

#include <algorithm>

#include "base/strings.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "native_runtime/pdf/compress/compress_publish.h"
#include "native_runtime/pdf/output/pdf_output_files.h"
#include "os/outputs.h"

namespace native_runtime::pdf {

using namespace core::pdf_engine;

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;
namespace data_folder = core::data_folder;

constexpr std::string_view kInvalidPdf = "pdf-compress:invalid-pdf";

// The values are zlib levels, where 9 compresses hardest and slowest. The names are matched
// exactly, so "High" is refused as an invalid level.
std::optional<std::string_view> level_option(std::string_view level) {
  if (level == "low") return "--compression-level=6";
  if (level == "medium") return "--compression-level=8";
  if (level == "high") return "--compression-level=9";
  return std::nullopt;
}

// Everything after the guard is taken; the guard and the temporary file are
// released by the caller's scope in the order the job's end needs.
base::Result<PdfCompressResult> run_compression(os::Env& env, const std::string& input_path, const std::string& level,
                                                std::optional<std::uint32_t> target_size_mb,
                                                const std::optional<std::string>& output_dir,
                                                std::optional<std::uint64_t> target_bytes,
                                                std::optional<PdfTempOutput>& temp) {
  // The input.
  if (input_path.find('\0') != std::string::npos || !fs::path(input_path).is_absolute()) return fail_with(kInvalidPdf);
  // Links are not followed, so a link to a PDF fails the regular-file test below.
  auto info = env.file_info(input_path, os::Follow::No);
  if (!info || info->kind != os::FileKind::Regular || !has_pdf_extension(input_path)) return fail_with(kInvalidPdf);
  if (info->size == 0) return fail_with(kInvalidPdf);
  if (info->size > kMaxCompressInputBytes) return fail_with("pdf-compress:input-too-large");
  // This code can be given only while its limit is the smaller of the two, which is why the other
  // limit is tested first.
  if (info->size > kMaxCheckedCompressInputBytes) return fail_with("pdf-compress:too-large-to-check");
  const std::uint64_t original = info->size;
  const auto option = level_option(level);
  if (!option) return fail_with("pdf-compress:invalid-level");
  // The result wraps an optional: *target says whether a target was set at all, and **target is
  // its size in bytes.
  auto target = resolve_compress_target(target_size_mb, target_bytes);
  if (!target) return base::fail(target.error());
  auto qpdf = locate_qpdf(env);
  if (!qpdf) return fail_with("pdf-compress:qpdf-unavailable");

  // Pages of the input.
  auto counted = qpdf_compress_pass(env, *qpdf, {"--show-npages", input_path}, std::nullopt, true);
  if (!counted) return base::fail(counted.error());
  auto pages = read_compress_page_count(*counted);
  if (!pages) return base::fail(pages.error());
  if (*pages > kMaxCompressPages) return fail_with("pdf-compress:too-many-pages");

  PdfCompressResult result;
  result.original_size = original;
  result.target_size_mb = target_size_mb;
  result.page_count = *pages;
  // Nothing is written in this case: a 4194304-byte input with a target of 5 MB (5242880 bytes)
  // returns here without an output path. The folder reported is the one requested, since none has
  // been resolved or opened yet.
  if (*target && original <= **target) {
    result.compressed_size = original;
    result.output_dir = output_dir.value_or(std::string());
    result.target_reached = true;
    result.target_bytes = *target;
    result.status = "already-within-target";
    return result;
  }

  // The output folder and the hidden candidate in it.
  std::optional<std::string> requested;
  // A blank folder, or one containing a NUL, is treated as not given, and pdf_tool_output_dir then
  // chooses without a request.
  if (output_dir && !base::trim_unicode(*output_dir).empty() && output_dir->find('\0') == std::string::npos) {
    requested = *output_dir;
  }
  const std::string folder_text = pdf_tool_output_dir(env, PdfTool::Compress, requested).native();
  auto folder = data_folder::open_gated_folder(env, folder_text, true);
  if (!folder) {
    // Only a refusal at the gate step means that the location is not allowed; other steps pass
    // their system error on as detail for the user.
    if (folder.error().step == data_folder::GatedFolderStep::Gate) return fail_with("pdf-compress:output-path");
    return base::fail(std::string(kCompressFailed) + os::output_fault_detail(folder.error().code, folder_text, 0));
  }
  // The candidate is written whole before its size is known, and may come
  // near the input's: a disk without that room is told before qpdf starts.
  if (auto short_of = os::missing_space_detail(folder->path, original)) {
    return base::fail(std::string(kCompressFailed) + *short_of);
  }
  auto made = pdf_temp_output_path(env, *folder, PdfTool::Compress);
  if (!made) return base::fail(made.error());
  // Filling the caller's slot keeps the candidate alive until compress_pdf returns. The path is
  // read from the slot afterwards because the move has emptied the local value.
  temp.emplace(std::move(*made));
  const std::string candidate_path = temp->path.native();
  if (auto go_on = ensure_compress_not_cancelled(); !go_on) return base::fail(go_on.error());

  // The one compression run, its check and its page count.
  auto compressed = qpdf_compress_pass(env, *qpdf,
                                       {"--warning-exit-0", "--object-streams=generate", "--compress-streams=y",
                                        "--recompress-flate", std::string(*option), input_path, candidate_path},
                                       std::nullopt, true);
  // An error here means that the run gave no usable outcome. A run that ended with a non-zero exit
  // code still arrives as a value and is judged below.
  if (!compressed) return base::fail(compressed.error());
  // A cut candidate fails the checks below: when the disk has no room for
  // it, that is the cause, not the candidate.
  auto full = [&]() -> std::optional<std::string> {
    // The candidate must go before free space is measured, or its own bytes would count against
    // the disk. With 120 MB free, a 60 MB candidate and a 100 MB input, measuring first would see
    // 60 MB and wrongly blame the disk.
    temp->staged.discard();
    auto short_of = os::missing_space_detail(folder->path, original);
    if (!short_of) return std::nullopt;
    return std::string(kCompressFailed) + *short_of;
  };
  if (compressed->exit_code != 0) {
    const auto report = compressed->stderr_bytes.span();
    // qpdf's own report is searched for an output error first, so that a write problem is told as
    // such and not classified as a fault of the PDF.
    const int output_error =
        os::output_error_in_report(std::string_view(reinterpret_cast<const char*>(report.data()), report.size()));
    if (auto detail = os::output_fault_detail(output_error, folder->path, original); !detail.empty()) {
      temp->staged.discard();
      return base::fail(std::string(kCompressFailed) + detail);
    }
    return base::fail(classify_compress_failure(report));
  }
  if (auto go_on = ensure_compress_not_cancelled(); !go_on) return base::fail(go_on.error());
  auto checked = qpdf_compress_pass(env, *qpdf, {"--check", candidate_path}, std::nullopt, true);
  if (!checked) return base::fail(checked.error());
  // Unlike the compression run, this one has no --warning-exit-0, so a candidate that merely draws
  // warnings is refused too.
  if (checked->exit_code != 0) return base::fail(full().value_or(std::string(kCompressFailed)));
  auto recounted = qpdf_compress_pass(env, *qpdf, {"--show-npages", candidate_path}, std::nullopt, true);
  if (!recounted) return base::fail(recounted.error());
  auto candidate_pages = read_compress_page_count(*recounted);
  if (!candidate_pages) return base::fail(full().value_or(candidate_pages.error()));
  // A different page count means that the content was not preserved, and a smaller size would then
  // be no gain.
  if (*candidate_pages != *pages) return base::fail(full().value_or("pdf-compress:output-invalid"));
  auto candidate_info = temp->staged.folder().file_info(temp->staged.name(), os::Follow::Yes);
  if (!candidate_info) return fail_with(kCompressFailed);
  const std::uint64_t candidate = candidate_info->size;
  if (candidate == 0) return base::fail(full().value_or("pdf-compress:output-invalid"));
  if (auto go_on = ensure_compress_not_cancelled(); !go_on) return base::fail(go_on.error());

  result.output_dir = folder_text;
  result.candidate_size = candidate;
  // Nothing is published when the target is missed. For a 30 MB input, a 10 MB target and a 12 MB
  // candidate, 12 MB is reported as the size that was reachable; a 31 MB candidate would report
  // the original 30 MB.
  if (*target && candidate > **target) {
    result.compressed_size = std::min(original, candidate);
    result.target_reached = false;
    result.target_bytes = *target;
    result.status = "target-not-reached";
  } else if (candidate < original) {
    // The candidate gets its visible name only here, after each check has passed.
    auto published = publish_compressed_pdf(*temp, pdf_output_file_name(PdfTool::Compress, input_path));
    if (!published) return base::fail(published.error());
    result.compressed_size = candidate;
    result.output_path = std::move(*published);
    if (*target) {
      result.target_reached = true;
      result.target_bytes = *target;
    }
    result.status = "compressed";
  } else {
    // Reached only without a target: an input already within its target returned early, and a
    // candidate within a target below the input's size is necessarily smaller than the input.
    result.compressed_size = original;
    result.status = "no-reduction";
  }
  return result;
}

}  // namespace

// Both forms may be given if they agree: 10 MB goes with 10485760 bytes, while 10000000 beside it
// is refused. With neither, the call succeeds with an empty target, which means compressing
// without a size goal.
base::Result<std::optional<std::uint64_t>> resolve_compress_target(std::optional<std::uint32_t> target_size_mb,
                                                                   std::optional<std::uint64_t> target_bytes) {
  const auto invalid = [] { return base::fail("pdf-compress:invalid-target-size"); };
  std::optional<std::uint64_t> target;
  if (target_size_mb) {
    // The size in MB must be one of these choices; a byte count given alone is bound only by the
    // range check below.
    static constexpr std::uint32_t kSizes[] = {5, 10, 15, 20, 50};
    if (std::find(std::begin(kSizes), std::end(kSizes), *target_size_mb) == std::end(kSizes)) return invalid();
    target = std::uint64_t(*target_size_mb) * 1'048'576;
    if (target_bytes && *target_bytes != *target) return invalid();
  } else {
    target = target_bytes;
  }
  if (target && (*target < kMinCompressTargetBytes || *target > kMaxCompressTargetBytes)) return invalid();
  return target;
}

base::Result<PdfCompressResult> compress_pdf(os::Env& env, const std::string& input_path, const std::string& level,
                                             std::optional<std::uint32_t> target_size_mb,
                                             const std::optional<std::string>& output_dir,
                                             std::optional<std::uint64_t> target_bytes) {
  // Held until this function returns, so a second compression started meanwhile gets the busy code
  // instead of waiting.
  auto guard = conversion::begin_conversion();
  if (!guard) return base::fail("pdf-compress:busy");
  // Declared after the guard, so the temporary file goes before the guard is released.
  std::optional<PdfTempOutput> temp;
  return run_compression(env, input_path, level, target_size_mb, output_dir, target_bytes, temp);
}

}  // namespace native_runtime::pdf
