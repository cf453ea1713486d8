// What the conversion scripts leave in status.json and metadata.json, read
// as the Word and Excel jobs read it: a file that reads has records whose
// written form reads back to the same records, and "pages" is written only
// when present.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/office/script_status.h"
#include "payload/read.h"
#include "payload/write.h"

namespace {

namespace office = native_runtime::office;

bool same(const office::WordFieldUpdate& a, const office::WordFieldUpdate& b) {
  return a.enabled == b.enabled && a.fields == b.fields && a.indexes == b.indexes &&
         a.skipped_fields == b.skipped_fields && a.skipped_indexes == b.skipped_indexes && a.passes == b.passes &&
         a.stabilized == b.stabilized && a.pages == b.pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto status = office::read_word_batch_status(text)) {
    for (const auto& item : status->files) {
      for (const auto& notice : item.font_notices) {
        auto again = payload::from_text<office::WordFontNotice>(office::serialize_word_font_notice(notice));
        FUZZ_CHECK(again && again->code == notice.code && again->font == notice.font &&
                   again->replacement == notice.replacement);
      }
      if (item.field_update) {
        const std::string written = office::serialize_word_field_update(*item.field_update);
        FUZZ_CHECK((written.find("\"pages\"") != std::string::npos) == item.field_update->pages.has_value());
        auto again = payload::from_text<office::WordFieldUpdate>(written);
        FUZZ_CHECK(again && same(*again, *item.field_update));
      }
    }
    auto again = office::read_word_batch_status(payload::to_json(*status));
    FUZZ_CHECK(again && again->files.size() == status->files.size());
  }
  if (auto metadata = office::read_excel_uno_metadata(text)) {
    auto again = office::read_excel_uno_metadata(payload::to_json(*metadata));
    FUZZ_CHECK(again && again->sheet_count == metadata->sheet_count &&
               again->visible_sheet_count == metadata->visible_sheet_count &&
               again->exported_sheet_count == metadata->exported_sheet_count);
  }
  return 0;
}
