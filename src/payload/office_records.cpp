/*
 * Builds the Office conversion records from JSON and checks the texts whose meaning a type check
 * cannot cover. The readers just hand the JSON to from_value, so layout words and page lists are
 * still raw text until validate_excel_options or parse_watermark_pages has run on them. Layout
 * words go through one allow-list helper; a page list is split at commas and then at a dash, and
 * both ends of a range use the same number parser. Failures of these checks are fixed codes that
 * do not tell which item was bad.
 */
#include "payload/office_records.h"

#include <initializer_list>

#include "base/strings.h"
#include "payload/read.h"

namespace payload {
namespace {

constexpr std::size_t kWatermarkPagesMaxBytes = 500;

// Gives back the trimmed, lower-cased copy, not the caller's text: " A4 " yields "a4". The allowed
// words must therefore be written in lower case, or they could never match.
base::Result<std::string> one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
  std::string value = base::ascii_lower(base::trim_unicode(text));
  for (auto word : allowed)
    if (value == word) return value;
  return base::fail("excel-render:invalid-options");
}

}  // namespace

base::Result<ExcelToPdfOptions> read_excel_to_pdf_options(const Json& value) {
  return from_value<ExcelToPdfOptions>(value);
}
base::Result<WordExpectedHash> read_word_expected_hash(const Json& value) { return from_value<WordExpectedHash>(value); }
base::Result<WordWatermarkInput> read_word_watermark_input(const Json& value) {
  return from_value<WordWatermarkInput>(value);
}
base::Result<WordHistoryRequest> read_word_history_request(const Json& value) {
  return from_value<WordHistoryRequest>(value);
}
base::Result<WordArchiveInput> read_word_archive_input(const Json& value) { return from_value<WordArchiveInput>(value); }

// The result holds the normalised words, so later steps should use it and not the input. An empty
// text matches no allowed word and fails.
base::Result<ExcelToPdfOptions> validate_excel_options(const ExcelToPdfOptions& options) {
  ExcelToPdfOptions out;
  auto sheet_range = one_of(options.sheet_range, {"visible", "all"});
  auto orientation = one_of(options.orientation, {"source", "portrait", "landscape"});
  auto paper = one_of(options.paper, {"a4", "letter", "auto"});
  auto scale = one_of(options.scale, {"original", "fit"});
  if (!sheet_range || !orientation || !paper || !scale) return base::fail("excel-render:invalid-options");
  return ExcelToPdfOptions{std::move(*sheet_range), std::move(*orientation), std::move(*paper), std::move(*scale)};
}

base::Result<std::uint32_t> parse_watermark_page_number(std::string_view text) {
  // Five digits at most keep the value at or below 99999, so the sum below cannot overflow. The
  // first-digit rule turns away "0" and "07".
  if (text.empty() || text.size() > 5 || text[0] < '1' || text[0] > '9') return base::fail("word-render:watermark-pages");
  std::uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::fail("word-render:watermark-pages");
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number;
}

base::Result<std::set<std::uint32_t>> parse_watermark_pages(std::string_view text, std::uint32_t page_count) {
  const auto failure = [] { return base::fail("word-render:watermark-pages"); };
  // Measured before trimming, so surrounding spaces count towards the limit.
  if (text.size() > kWatermarkPagesMaxBytes) return failure();
  std::set<std::uint32_t> pages;
  const std::string_view trimmed = base::trim_unicode(text);
  // Blank text selects pages 1 to page_count; with a page_count of 0 the set is empty.
  if (trimmed.empty()) {
    for (std::uint32_t p = 1; p <= page_count; ++p) pages.insert(p);
    return pages;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = trimmed.find(',', start);
    // An empty item, as in "1,,3" or after a trailing comma, fails in the number parser.
    const std::string_view item = base::trim_unicode(trimmed.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      auto number = parse_watermark_page_number(item);
      if (!number || *number > page_count) return failure();
      pages.insert(*number);
    } else {
      // With 10 pages, "2-4,3" gives 2, 3 and 4, since the set drops repeats. The ends are not
      // trimmed, so "2 - 4" fails.
      const std::string_view second_text = item.substr(dash + 1);
      if (second_text.find('-') != std::string_view::npos) return failure();
      auto first = parse_watermark_page_number(item.substr(0, dash));
      auto second = parse_watermark_page_number(second_text);
      if (!first || !second || *first > *second || *second > page_count) return failure();
      for (std::uint32_t p = *first; p <= *second; ++p) pages.insert(p);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pages;
}

}  // namespace payload
