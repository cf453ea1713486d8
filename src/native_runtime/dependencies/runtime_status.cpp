/*
 * Turns a runtime status into JSON text through the field table in its RecordTraits.
 */
#include "native_runtime/dependencies/runtime_status.h"

#include "payload/write.h"

namespace native_runtime::dependencies {

std::string serialize_runtime_status(const RuntimeStatus& status) { return payload::to_json(status); }

}  // namespace native_runtime::dependencies
