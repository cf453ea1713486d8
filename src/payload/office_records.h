/*
 * Pairs each plain struct with a RecordTraits specialisation that ties its JSON keys to its
 * members, which is what the reader functions declared below build on. The JSON keys are spelled
 * out in the traits, so renaming a member leaves the JSON format alone, while editing a key
 * changes it. Reading and checking are separate steps: a record from a reader may still hold
 * layout words or a page list that the validating functions would refuse.
 */
#pragma once
// Records of the Office conversions: the Excel page layout, expected Word
// source hashes, the watermark and the history re-examination request.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

// validate_excel_options fills this struct by position. The four members share one type, so
// changing their order would still compile but would swap the values.
struct ExcelToPdfOptions {
  // "visible" or "all" once validated.
  std::string sheet_range;
  // "source", "portrait" or "landscape" once validated.
  std::string orientation;
  // "a4", "letter" or "auto" once validated.
  std::string paper;
  // "original" or "fit" once validated.
  std::string scale;
};

template <>
struct RecordTraits<ExcelToPdfOptions> {
  static constexpr std::string_view name = "ExcelToPdfOptions";
  static constexpr auto fields = std::tuple{field("sheetRange", &ExcelToPdfOptions::sheet_range),
                                            field("orientation", &ExcelToPdfOptions::orientation),
                                            field("paper", &ExcelToPdfOptions::paper),
                                            field("scale", &ExcelToPdfOptions::scale)};
};

// Both members are plain text here; the form of the hash is not checked in this record.
struct WordExpectedHash {
  std::string input_path;
  std::string source_hash;
};

template <>
struct RecordTraits<WordExpectedHash> {
  static constexpr std::string_view name = "WordExpectedHash";
  // Set for this record but not for ExcelToPdfOptions or WordArchiveInput.
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("inputPath", &WordExpectedHash::input_path),
                                            field("sourceHash", &WordExpectedHash::source_hash)};
};

// The PDF travels inside the JSON as base64 text. The pages text is a list such as "1,3-5", which
// parse_watermark_pages expands against the page count.
struct WordWatermarkInput {
  std::string pdf_base64;
  std::string pages;  // empty: every page
};

template <>
struct RecordTraits<WordWatermarkInput> {
  static constexpr std::string_view name = "WordWatermarkInput";
  static constexpr bool deny_unknown = true;
  // Unlike the PDF, the page list is marked as defaulted, and its default is the empty text that
  // parse_watermark_pages reads as the whole document.
  static constexpr auto fields = std::tuple{field("pdfBase64", &WordWatermarkInput::pdf_base64),
                                            defaulted("pages", &WordWatermarkInput::pages)};
};

// Read on its own by read_word_archive_input and also nested in WordHistoryRequest, so a change to
// its keys affects both inputs.
struct WordArchiveInput {
  std::string archive_path;
  std::string entry_name;
  std::string archive_hash;
};

template <>
struct RecordTraits<WordArchiveInput> {
  static constexpr std::string_view name = "WordArchiveInput";
  static constexpr auto fields = std::tuple{field("archivePath", &WordArchiveInput::archive_path),
                                            field("entryName", &WordArchiveInput::entry_name),
                                            field("archiveHash", &WordArchiveInput::archive_hash)};
};

// The optional members can tell a missing value from an empty text. output_bytes cannot: its 0 may
// be the default or a size that was sent.
struct WordHistoryRequest {
  std::string input_path;
  std::optional<WordArchiveInput> archive;
  std::optional<std::string> source_hash;
  std::optional<std::string> output_path;
  std::optional<std::string> output_hash;
  std::uint64_t output_bytes = 0;
};

template <>
struct RecordTraits<WordHistoryRequest> {
  static constexpr std::string_view name = "WordHistoryRequest";
  static constexpr bool deny_unknown = true;
  // The optional members are listed with field, and outputBytes alone with defaulted.
  static constexpr auto fields = std::tuple{field("inputPath", &WordHistoryRequest::input_path),
                                            field("archive", &WordHistoryRequest::archive),
                                            field("sourceHash", &WordHistoryRequest::source_hash),
                                            field("outputPath", &WordHistoryRequest::output_path),
                                            field("outputHash", &WordHistoryRequest::output_hash),
                                            defaulted("outputBytes", &WordHistoryRequest::output_bytes)};
};

base::Result<ExcelToPdfOptions> read_excel_to_pdf_options(const Json& value);
base::Result<WordExpectedHash> read_word_expected_hash(const Json& value);
base::Result<WordWatermarkInput> read_word_watermark_input(const Json& value);
base::Result<WordHistoryRequest> read_word_history_request(const Json& value);
base::Result<WordArchiveInput> read_word_archive_input(const Json& value);

// Trims and lower-cases the four texts and accepts only the known layout words;
// "excel-render:invalid-options" otherwise.
base::Result<ExcelToPdfOptions> validate_excel_options(const ExcelToPdfOptions& options);

// The pages a watermark goes on; every failure is "word-render:watermark-pages".
base::Result<std::set<std::uint32_t>> parse_watermark_pages(std::string_view text, std::uint32_t page_count);
// 1 to 5 ASCII digits, the first not 0.
base::Result<std::uint32_t> parse_watermark_page_number(std::string_view text);

}  // namespace payload
