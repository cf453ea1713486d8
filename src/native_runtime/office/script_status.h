#pragma once
// What the conversion scripts report back through files: the Word driver's
// batch status ("status.json") with each document's font notices and field
// refresh, and the Excel script's export counts ("metadata.json"). The
// readers take a file's bytes whole: an object or array form per record,
// unknown keys ignored, a repeated key, a wrong kind, a number out of range
// or text after the value refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace native_runtime::office {

inline constexpr std::string_view kWordBatchStatusFile = "status.json";
inline constexpr std::string_view kExcelMetadataFile = "metadata.json";

struct WordFontNotice {
  std::string code;
  std::string font;
  std::string replacement;
};

struct WordFieldUpdate {
  bool enabled = true;
  std::uint32_t fields = 0;
  std::uint32_t indexes = 0;
  std::uint32_t skipped_fields = 0;
  std::uint32_t skipped_indexes = 0;
  std::uint32_t passes = 0;
  bool stabilized = true;
  std::optional<std::uint32_t> pages;  // none when nothing was updated
};

struct WordBatchStatusItem {
  std::uint64_t index = 0;
  std::string status;               // "success" or "failed"
  std::optional<std::string> code;  // the driver's failure code
  std::vector<WordFontNotice> font_notices;
  std::optional<WordFieldUpdate> field_update;
};

struct WordBatchStatus {
  std::vector<WordBatchStatusItem> files;
};

struct ExcelUnoMetadata {
  std::uint64_t sheet_count = 0;
  std::uint64_t visible_sheet_count = 0;
  std::uint64_t exported_sheet_count = 0;
};

base::Result<WordBatchStatus> read_word_batch_status(std::string_view bytes);
base::Result<ExcelUnoMetadata> read_excel_uno_metadata(std::string_view bytes);

// The records as the Word job writes them into its results: "code", "font",
// "replacement"; the field counters in their order with "pages" only when
// present.
std::string serialize_word_font_notice(const WordFontNotice& notice);
std::string serialize_word_field_update(const WordFieldUpdate& update);

}  // namespace native_runtime::office

template <>
struct payload::RecordTraits<native_runtime::office::WordFontNotice> {
  using T = native_runtime::office::WordFontNotice;
  static constexpr std::string_view name = "WordFontNotice";
  static constexpr auto fields = std::tuple{payload::field("code", &T::code), payload::field("font", &T::font),
                                            payload::field("replacement", &T::replacement)};
};

template <>
struct payload::RecordTraits<native_runtime::office::WordFieldUpdate> {
  using T = native_runtime::office::WordFieldUpdate;
  static constexpr std::string_view name = "WordFieldUpdate";
  // "pages" may be left out at an array's end as well as absent from an
  // object, and is written only when present.
  static constexpr auto fields = std::tuple{
      payload::field("enabled", &T::enabled),
      payload::field("fields", &T::fields),
      payload::field("indexes", &T::indexes),
      payload::field("skippedFields", &T::skipped_fields),
      payload::field("skippedIndexes", &T::skipped_indexes),
      payload::field("passes", &T::passes),
      payload::field("stabilized", &T::stabilized),
      payload::Field<T, std::optional<std::uint32_t>>{"pages", &T::pages, payload::Presence::DefaultedOptional, true}};
};

template <>
struct payload::RecordTraits<native_runtime::office::WordBatchStatusItem> {
  using T = native_runtime::office::WordBatchStatusItem;
  static constexpr std::string_view name = "WordBatchStatusItem";
  static constexpr auto fields =
      std::tuple{payload::field("index", &T::index), payload::field("status", &T::status),
                 payload::field("code", &T::code), payload::defaulted("fontNotices", &T::font_notices),
                 payload::defaulted("fieldUpdate", &T::field_update)};
};

template <>
struct payload::RecordTraits<native_runtime::office::WordBatchStatus> {
  using T = native_runtime::office::WordBatchStatus;
  static constexpr std::string_view name = "WordBatchStatus";
  static constexpr auto fields = std::tuple{payload::field("files", &T::files)};
};

template <>
struct payload::RecordTraits<native_runtime::office::ExcelUnoMetadata> {
  using T = native_runtime::office::ExcelUnoMetadata;
  static constexpr std::string_view name = "ExcelUnoMetadata";
  static constexpr auto fields = std::tuple{payload::field("sheetCount", &T::sheet_count),
                                            payload::field("visibleSheetCount", &T::visible_sheet_count),
                                            payload::field("exportedSheetCount", &T::exported_sheet_count)};
};
