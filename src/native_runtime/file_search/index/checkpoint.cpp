/*
 * Turns a checkpoint into JSON text and back, with payload taking the keys and members from the
 * RecordTraits of Checkpoint.
 */
#include "native_runtime/file_search/index/checkpoint.h"

#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::file_search {

std::string serialize_checkpoint(const Checkpoint& checkpoint) { return payload::to_json(checkpoint); }

base::Result<Checkpoint> read_checkpoint_text(std::string_view text) {
  return payload::from_text<Checkpoint>(text);
}

}  // namespace native_runtime::file_search
