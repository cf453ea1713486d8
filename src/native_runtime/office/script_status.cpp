/*
 * Turns the scripts' report bytes into status records, and Word records into text, through the
 * payload readers and writers. The RecordTraits in the header set the keys and their order, so a
 * format change belongs there.
 */
#include "native_runtime/office/script_status.h"

#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::office {

base::Result<WordBatchStatus> read_word_batch_status(std::string_view bytes) {
  return payload::from_text<WordBatchStatus>(bytes);
}

base::Result<ExcelUnoMetadata> read_excel_uno_metadata(std::string_view bytes) {
  return payload::from_text<ExcelUnoMetadata>(bytes);
}

std::string serialize_word_font_notice(const WordFontNotice& notice) { return payload::to_json(notice); }

std::string serialize_word_field_update(const WordFieldUpdate& update) { return payload::to_json(update); }

}  // namespace native_runtime::office
