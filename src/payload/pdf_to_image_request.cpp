/*
 * Turns an export request whose types are settled but whose values are not into a plan the export
 * can act on. check_pdf_to_image_export_request walks the values in a fixed order, fills in
 * defaults for absent ones and returns at the first failure, so the order of its steps decides
 * which code a request with several faults gets. The mode, format and colour parsers it calls are
 * also open to other callers and take untrimmed text. Nothing here keeps state between calls.
 */
#include "payload/pdf_to_image_request.h"

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/strings.h"
#include "base/text_checks.h"
#include "base/utf8.h"

namespace payload {
namespace {

std::string normalised(std::string_view text) { return base::ascii_lower(base::trim_unicode(text)); }

// The base name of the output files: trimmed, and refused when empty, a dot
// name, or holding characters no file name may hold.
base::Result<std::string> clean_output_name(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode(text);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return base::fail("pdf-to-image:invalid-output-name");
  // next_code_point moves `i` forward, so the loop has no step of its own; going by code points
  // lets the control check see characters outside ASCII whole.
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = base::next_code_point(trimmed, i);
    if (base::is_control_character(c) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      return base::fail("pdf-to-image:invalid-output-name");
  }
  // `trimmed` only views the caller's text, so the result is a copy; case and inner spaces are
  // kept.
  return std::string(trimmed);
}

}  // namespace


// Only types are settled here: an unknown mode or a quality of 7 still reads without error and
// fails later in the value check.
base::Result<PdfToImageExportRequest> read_pdf_to_image_export_request(const Json& value) {
  return from_value<PdfToImageExportRequest>(value);
}

base::Result<PdfToImageMode> parse_pdf_to_image_mode(std::string_view text) {
  const std::string mode = normalised(text);
  if (mode == "pages" || mode == "images") return PdfToImageMode::Pages;
  if (mode == "long") return PdfToImageMode::Long;
  if (mode == "horizontal" || mode == "long-horizontal") return PdfToImageMode::Horizontal;
  if (mode == "grid") return PdfToImageMode::Grid;
  return base::fail("pdf-to-image:invalid-mode");
}

base::Result<PdfToImageFormatChoice> parse_pdf_to_image_format(std::string_view text) {
  const std::string format = normalised(text);
  if (format == "png") return PdfToImageFormatChoice{PdfToImageFormat::Png, ".png"};
  if (format == "jpg" || format == "jpeg") return PdfToImageFormatChoice{PdfToImageFormat::Jpeg, ".jpg"};
  if (format == "webp") return PdfToImageFormatChoice{PdfToImageFormat::Webp, ".webp"};
  return base::fail("pdf-to-image:invalid-format");
}

base::Result<RgbaColor> parse_rgba_hex_color(std::string_view text) {
  std::string_view digits = base::trim_unicode(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Alpha has to be written out, so a six-digit colour is refused. The test also keeps the index 2
  // * i + 1, at most 7, inside the text.
  if (digits.size() != 8) return base::fail("image-stitch:invalid-background");
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    const int high = base::hex_digit_value(digits[2 * i]);
    const int low = base::hex_digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return base::fail("image-stitch:invalid-background");
    // The pair "80" gives 8 * 16 + 0 = 128, so "#FF800040" becomes red 255, green 128, blue 0,
    // alpha 64.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return RgbaColor{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// session_id, output_dir and job_id are neither checked nor copied into the plan; a caller takes
// them from the request.
base::Result<PdfToImageExportPlan> check_pdf_to_image_export_request(const PdfToImageExportRequest& request) {
  PdfToImageExportPlan plan;
  auto mode = parse_pdf_to_image_mode(request.mode);
  if (!mode) return base::fail(mode.error());
  plan.mode = *mode;

  if (request.page_count < 1 || request.page_count > kPdfToImageMaxPages || request.pages.empty() ||
      request.pages.size() > kPdfToImageMaxPages)
    return base::fail("pdf-to-image:invalid-selection");
  // The request's order is the order of the outputs and of the pages in them.
  plan.pages = request.pages;
  // Sorting a copy leaves plan.pages in request order. Duplicates become neighbours, so 3,1,3
  // sorts to 1,3,3 and is refused, and the two ends alone settle the range 1 to page_count.
  // front() and back() rely on the test for an empty list above.
  std::vector<std::uint32_t> sorted = plan.pages;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || sorted.front() < 1 ||
      sorted.back() > request.page_count)
    return base::fail("pdf-to-image:invalid-selection");

  if (plan.mode == PdfToImageMode::Grid && plan.pages.size() != 4 && plan.pages.size() != 9)
    return base::fail("pdf-to-image:invalid-grid-count");
  if ((plan.mode == PdfToImageMode::Long || plan.mode == PdfToImageMode::Horizontal) &&
      plan.pages.size() > kPdfToImageMaxLongPages)
    return base::fail("pdf-to-image:too-many-long-pages");

  // Group size and quality are checked whatever the mode and format, so a quality of 50 fails a
  // png request too.
  plan.pages_per_long_image = request.pages_per_long_image.value_or(kPdfToImageDefaultGroupSize);
  if (plan.pages_per_long_image < 1 || plan.pages_per_long_image > 5)
    return base::fail("pdf-to-image:invalid-group-size");
  plan.jpeg_quality = request.jpeg_quality.value_or(kPdfToImageDefaultQuality);
  if (plan.jpeg_quality < 60 || plan.jpeg_quality > 100) return base::fail("pdf-to-image:invalid-quality");

  auto format = parse_pdf_to_image_format(request.format);
  if (!format) return base::fail(format.error());
  plan.format = *format;

  // value_or makes a temporary string that lives until the call returns, which is enough because
  // the colour holds no view of it.
  auto background = parse_rgba_hex_color(request.background_rgba.value_or(std::string(kPdfToImageDefaultBackground)));
  // The parser's own code carries the "image-stitch" prefix; it is replaced so that this check
  // reports under "pdf-to-image".
  if (!background) return base::fail("pdf-to-image:invalid-background");
  plan.background = *background;

  auto name = clean_output_name(request.output_name.value_or(std::string(kPdfToImageDefaultName)));
  if (!name) return base::fail(name.error());
  plan.output_name = std::move(*name);
  return plan;
}

}  // namespace payload
