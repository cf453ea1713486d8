/*
 * Turns the page pictures of a session into finished image files. run_pdf_to_image_export checks
 * the request, has collect_pages verify the page files, and splits the pages into groups under a
 * pixel budget. It then lays out, composes and encodes one group at a time, collecting the staged
 * files in `outputs`, and publishes only after the last group is encoded. The first failure ends
 * the run with its code. The cancel flag is polled between steps and also handed to composing and
 * publishing.
 */
#include "native_runtime/image/pdf_pages/pdf_image_export.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "image_codec/png.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/outputs/numbered_output.h"
#include "native_runtime/image/outputs/output_files.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/pixel_budget.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

// An empty `cancel` means the run cannot be cancelled.
bool cancelled(const ExportCancel& cancel) { return cancel && cancel->load(); }

// These names are the ones encode_export_image accepts, and the run compares against "jpg" and
// upper-cases them for the result, so they must stay in step and in lower-case ASCII. The last
// return serves only a value outside the enum.
std::string_view format_name(payload::PdfToImageFormat format) {
  switch (format) {
    case payload::PdfToImageFormat::Png:
      return "png";
    case payload::PdfToImageFormat::Jpeg:
      return "jpg";
    case payload::PdfToImageFormat::Webp:
      return "webp";
  }
  return "png";
}

std::string_view mode_name(ExportMode mode) {
  switch (mode) {
    case ExportMode::Pages:
      return "images";
    case ExportMode::Long:
      return "long";
    case ExportMode::Horizontal:
      return "long-horizontal";
    case ExportMode::Grid:
      return "grid";
  }
  return "images";
}

// Pads to five digits: 7 gives page_00007.png, and 123456 keeps its six. The min stops the
// unsigned subtraction from wrapping for longer numbers.
std::string page_file_name(std::uint32_t number) {
  std::string digits = std::to_string(number);
  return "page_" + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits + ".png";
}

// The page files again, as the export reads them: plain files inside the
// session whose header gives an acceptable size.
base::Result<std::vector<ExportPage>> collect_pages(os::Env& env, const fs::path& session,
                                                    const std::vector<std::uint32_t>& numbers) {
  // Keeps the order of `numbers`; one bad page refuses them all.
  std::vector<ExportPage> pages;
  std::set<std::uint32_t> seen;
  for (const auto number : numbers) {
    // insert() reports false for a number already seen, so a repeated page is refused rather than
    // used twice.
    if (number < 1 || number > kMaxPdfImagePageNumber || !seen.insert(number).second) {
      return refuse("pdf-to-image:invalid-selection");
    }
    const fs::path file = session / page_file_name(number);
    // Links are not followed here, so a symlink is seen as one and refused below.
    auto info = env.file_info(file, os::Follow::No);
    if (!info) return refuse("pdf-to-image:missing-page");
    if (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink || info->size == 0 ||
        info->size > kMaxPdfImagePageBytes) {
      return refuse(kPdfToImageInvalidPage);
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(file, error);
    // The file must lie directly in the session folder once its path is resolved. The comparison
    // is exact, so `session` has to be canonical already.
    if (error || canonical.parent_path() != session) return refuse(kPdfToImageInvalidPage);
    // The size cap is given again because the file may have changed since file_info looked at it.
    auto bytes = env.read_file(canonical, kMaxPdfImagePageBytes, os::Follow::No);
    if (!bytes) return refuse(kPdfToImageInvalidPage);
    auto header = image_codec::read_png_header(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), image_codec::DecodeLimits{});
    // Only the header is parsed. The product is taken in 64 bits, so it cannot wrap before it is
    // compared with the pixel limit.
    if (!header || header->width == 0 || header->height == 0 || header->width > kMaxPdfImagePageSide ||
        header->height > kMaxPdfImagePageSide ||
        std::uint64_t{header->width} * header->height > kMaxPdfImagePagePixels) {
      return refuse(kPdfToImageInvalidPage);
    }
    pages.push_back({canonical, number, header->width, header->height});
  }
  return pages;
}

}  // namespace

void emit_pdf_to_image_progress(const core::conversion::EmitEvent& emit, std::string_view job_id,
                                std::string_view phase, std::uint64_t current, std::uint64_t total,
                                std::uint64_t percent) {
  // An empty callback means nobody listens; the run goes on without notices.
  if (!emit) return;
  payload::Json event = payload::Json::object();  // keys come out sorted
  event["current"] = current;
  event["jobId"] = std::string(job_id);
  event["percent"] = percent;
  event["phase"] = std::string(phase);
  event["total"] = total;
  base::ignore_result(emit(kPdfToImageProgressEvent, event.dump()), "a notice only; a closed window needs none");
}

base::Status encode_export_image(os::StagedFile& staged, const image_codec::DecodedImage& canvas,
                                 std::string_view format, std::uint8_t jpeg_quality) {
  // Checked before the encoder is called, so an unknown name leaves the staged file untouched.
  if (format != "png" && format != "jpg" && format != "webp") return refuse("pdf-to-image:invalid-format");
  auto encoded = encode_stitch_output(staged, canvas, format, jpeg_quality);
  if (encoded) return base::ok();
  if (encoded.error() == kStitchEncodeFailed) return refuse("pdf-to-image:encode-failed");
  // The cause of a failed write follows the stitch code: it follows ours.
  const std::string_view cause = std::string_view(encoded.error()).substr(
      encoded.error().starts_with(kStitchOutputPath) ? kStitchOutputPath.size() : encoded.error().size());
  // An error of kStitchOutputPath followed by ":x" becomes "pdf-to-image:output-path:x". An error
  // without that prefix gives an empty cause, since the substring then starts at its end.
  return base::fail("pdf-to-image:output-path" + std::string(cause));
}

base::Result<PdfToImageExportResult> run_pdf_to_image_export(const PdfToImageExportHost& host,
                                                             const payload::PdfToImageExportRequest& request,
                                                             const ExportCancel& cancel, std::string_view job_id) {
  if (cancelled(cancel)) return refuse(kPdfToImageCancelled);
  // Checks 2 to 8 are the request's own value rules, in this order.
  auto plan = payload::check_pdf_to_image_export_request(request);
  if (!plan) return std::unexpected(plan.error());
  auto name = validate_output_base_name(plan->output_name);
  if (!name) return refuse("pdf-to-image:invalid-output-name");
  auto session = resolve_pdf_to_image_session(host.env, request.session_id);
  if (!session) return std::unexpected(session.error());
  // Comes after the request, name and session checks, so a request refused by them never reaches
  // the output folder.
  auto folder = ensure_image_output_dir(host.env, request.output_dir);
  if (!folder) return refuse("pdf-to-image:output-path");

  const std::uint64_t n = plan->pages.size();
  const auto progress = [&](std::string_view phase, std::uint64_t current, std::uint64_t total,
                            std::uint64_t percent) {
    emit_pdf_to_image_progress(host.emit, job_id, phase, current, total, percent);
  };
  progress("prepare", 0, n, 2);
  auto pages = collect_pages(host.env, *session, plan->pages);
  if (!pages) return std::unexpected(pages.error());
  // The pages are already verified; this loop only reports them and polls for a cancel. Four pages
  // give 4, 7, 9 and 12 percent. With no pages the body, and so the division by n, is never
  // reached.
  for (std::uint64_t i = 1; i <= n; ++i) {
    if (cancelled(cancel)) return refuse(kPdfToImageCancelled);
    progress("inspect", i, n, 2 + 10 * i / n);
  }
  // The host's budget, or the one from stitch_pixel_budget, is capped at 60,000,000 pixels.
  // Grouping and layout get the same value, so both work to one limit.
  const std::uint64_t budget =
      std::min(kMaxExportPixelBudget, host.pixel_budget ? host.pixel_budget() : stitch_pixel_budget(host.env));
  auto groups = plan_export_groups(*pages, plan->mode, plan->pages_per_long_image, budget);
  if (!groups) return std::unexpected(groups.error());

  const std::string_view format = format_name(plan->format.format);
  const std::uint64_t group_count = groups->size();
  std::vector<ExportOutput> outputs;
  for (std::uint64_t g = 0; g < group_count; ++g) {
    const ExportGroup& group = (*groups)[g];
    if (cancelled(cancel)) return refuse(kPdfToImageCancelled);
    auto layout = layout_for_mode(plan->mode, group, budget);
    if (!layout) return std::unexpected(layout.error());
    // Groups share the span from 12 to 84 percent. With three groups, composing reports 12, 36 and
    // 60, and encoding reports 36, 60 and 84.
    progress("compose", g, group_count, 12 + 72 * g / group_count);
    auto canvas = compose_export_group(host.env, group, *layout, plan->background, format == "jpg", cancel, plan->mode);
    if (!canvas) return std::unexpected(canvas.error());
    auto temporary = pdf_image_temp_output(host.env, *folder);
    if (auto encoded = encode_export_image(temporary, *canvas, format, plan->jpeg_quality); !encoded) {
      return std::unexpected(encoded.error());
    }
    // Encoding is not given the cancel flag, so a cancel made during it is noticed here.
    if (cancelled(cancel)) return refuse(kPdfToImageCancelled);
    std::vector<std::uint32_t> numbers;
    for (const auto& page : group) numbers.push_back(page.number);
    // The stem must be built before `numbers` is moved into the output below.
    std::string stem = export_output_stem(*name, plan->mode, g, numbers, request.page_count);
    outputs.push_back(ExportOutput{std::move(temporary), std::move(stem), plan->format.extension, std::move(numbers),
                                   layout->width, layout->height});
    progress("encode", g + 1, group_count, 12 + 72 * (g + 1) / group_count);
  }
  progress("publish", group_count, group_count, 90);
  // Takes over every encoded output at once, with the cancel flag, so a cancel can still be seen
  // at this stage.
  auto published = publish_export_outputs(host.env, outputs, *folder, cancel);
  if (!published) return std::unexpected(published.error());
  progress("complete", published->size(), published->size(), 100);

  std::string upper(format);
  // Valid only for the letters a to z, which is all format_name returns.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  PdfToImageExportResult result;
  result.output_dir = base::utf8_lossy(folder->path.native());
  // The count is read before the next line moves the vector out.
  result.output_count = published->size();
  result.outputs = std::move(*published);
  // Counts the selected pages, not the files: ten pages published as two long images give 10 here
  // and 2 in output_count.
  result.page_count = n;
  result.format = std::move(upper);
  result.export_mode = std::string(mode_name(plan->mode));
  return result;
}

}  // namespace native_runtime::image
