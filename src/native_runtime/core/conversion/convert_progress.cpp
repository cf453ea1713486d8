/*
 * Turns conversion records into JSON through their RecordTraits and sends progress to the windows.
 */
#include "native_runtime/core/conversion/convert_progress.h"

#include "payload/write.h"

namespace native_runtime::core::conversion {

std::string serialize_convert_progress(const ConvertProgress& progress) { return payload::to_json(progress); }

std::string serialize_image_batch_result(const ImageBatchResult& result) { return payload::to_json(result); }

void emit_convert_progress(const EmitEvent& emit, const ConvertProgress& progress) {
  // Calling an empty std::function would throw, so a tool without an emitter reports nothing.
  if (!emit) return;
  base::ignore_result(emit(kConvertProgressEvent, serialize_convert_progress(progress)),
                      "a notice only; a closed window needs none");
}

}  // namespace native_runtime::core::conversion
