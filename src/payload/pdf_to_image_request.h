/*
 * Carries a PDF-to-image export from JSON to a checked plan. The request struct holds the values
 * as sent, RecordTraits ties its members to their JSON keys, and the parse functions turn the
 * mode, format and colour texts into typed values. The plan gathers the results with defaults
 * filled in, using the same constants as the check.
 */
#pragma once
// The PDF-to-image export request, with the aliases "pageNumbers" and
// "exportMode", and the value rules the export applies before any work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/read.h"

namespace payload {

struct PdfToImageExportRequest {
  std::string session_id;
  // Page numbers count from 1; the check demands that they are distinct and no greater than
  // page_count.
  std::vector<std::uint32_t> pages;
  std::uint32_t page_count = 0;
  std::string output_dir;
  std::optional<std::string> output_name;
  std::string format;
  std::string mode;
  // The eight-bit type already limits what can be read: 300 fails in the reader with its type
  // message, while 6 is read and then refused by the value check.
  std::optional<std::uint8_t> pages_per_long_image;
  std::optional<std::uint8_t> jpeg_quality;
  std::optional<std::string> background_rgba;
  std::optional<std::string> job_id;
};

template <>
struct RecordTraits<PdfToImageExportRequest> {
  static constexpr std::string_view name = "PdfToImageExportRequest";
  // The order matters as well as the keys: a request sent as an array is matched to the members by
  // position in this tuple.
  static constexpr auto fields = std::tuple{
      field("sessionId", &PdfToImageExportRequest::session_id),
      aliased("pages", "pageNumbers", &PdfToImageExportRequest::pages),
      field("pageCount", &PdfToImageExportRequest::page_count),
      field("outputDir", &PdfToImageExportRequest::output_dir),
      field("outputName", &PdfToImageExportRequest::output_name),
      field("format", &PdfToImageExportRequest::format),
      aliased("mode", "exportMode", &PdfToImageExportRequest::mode),
      field("pagesPerLongImage", &PdfToImageExportRequest::pages_per_long_image),
      field("jpegQuality", &PdfToImageExportRequest::jpeg_quality),
      field("backgroundRgba", &PdfToImageExportRequest::background_rgba),
      field("jobId", &PdfToImageExportRequest::job_id)};
};

base::Result<PdfToImageExportRequest> read_pdf_to_image_export_request(const Json& value);

enum class PdfToImageMode { Pages, Long, Horizontal, Grid };
enum class PdfToImageFormat { Png, Jpeg, Webp };

struct PdfToImageFormatChoice {
  PdfToImageFormat format;
  // Points at a string literal, so copies of the choice and of the plan can outlive the text that
  // was parsed.
  std::string_view extension;  // ".png", ".jpg", ".webp"
};

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  bool operator==(const RgbaColor&) const = default;
};

// Caps both the page count of the document and the number of pages chosen.
inline constexpr std::uint32_t kPdfToImageMaxPages = 200;
inline constexpr std::size_t kPdfToImageMaxLongPages = 20;
inline constexpr std::uint8_t kPdfToImageDefaultGroupSize = 5;
inline constexpr std::uint8_t kPdfToImageDefaultQuality = 92;
// Goes through parse_rgba_hex_color like a sent value, so it has to keep eight hex digits or
// requests without a background would fail. The default name, quality and group size pass their
// checks in the same way.
inline constexpr std::string_view kPdfToImageDefaultBackground = "#FFFFFFFF";
inline constexpr std::string_view kPdfToImageDefaultName = "document";

// Trimmed and ASCII-lower-cased; "pdf-to-image:invalid-mode" / "-format".
base::Result<PdfToImageMode> parse_pdf_to_image_mode(std::string_view text);
base::Result<PdfToImageFormatChoice> parse_pdf_to_image_format(std::string_view text);
// Eight hex digits after any leading "#", white space around ignored;
// "image-stitch:invalid-background" otherwise.
base::Result<RgbaColor> parse_rgba_hex_color(std::string_view text);

// A default-constructed plan has no pages and no name; only one returned by the check meets the
// value rules.
struct PdfToImageExportPlan {
  PdfToImageMode mode = PdfToImageMode::Pages;
  std::vector<std::uint32_t> pages;  // in request order
  std::uint8_t pages_per_long_image = kPdfToImageDefaultGroupSize;
  std::uint8_t jpeg_quality = kPdfToImageDefaultQuality;
  PdfToImageFormatChoice format{PdfToImageFormat::Png, ".png"};
  RgbaColor background;
  std::string output_name;
};

// The value rules in their fixed order; the first that fails gives its code.
base::Result<PdfToImageExportPlan> check_pdf_to_image_export_request(const PdfToImageExportRequest& request);

}  // namespace payload
