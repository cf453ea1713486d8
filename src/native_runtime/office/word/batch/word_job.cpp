/*
 * Turns the batch's records into JSON, both for the final answer and for the progress event of a
 * single document.
 */
#include "native_runtime/office/word/batch/word_job.h"

#include "payload/json.h"
#include "payload/write.h"

namespace native_runtime::office::word {

std::string word_to_pdf_result_to_json(const WordConversionResult& result) { return payload::to_json(result); }

void emit_word_to_pdf_progress(const WordJobContext& context, std::uint64_t index, std::string_view phase) {
  if (!context.emit || index >= context.files.size()) return;
  // Built as a value tree, so every object's keys come sorted.
  payload::Json payload = payload::Json::object();
  // The record goes through its own serializer and back, so the event leaves out the same
  // valueless fields as the answer.
  payload["file"] = payload::Json::parse(payload::to_json(context.files[index]));
  payload["index"] = index;
  payload["jobId"] = context.job_id;
  payload["phase"] = phase;
  payload["total"] = context.total;
  base::ignore_result(context.emit(kWordProgressEvent, payload.dump(-1, ' ', false, payload::Json::error_handler_t::replace)),
                      "a window that is gone misses it");
}

}  // namespace native_runtime::office::word
