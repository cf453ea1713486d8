/*
 * Reads the file tool records through from_value and their RecordTraits, so that users of the
 * header need the JSON type by name only.
 */
#include "payload/file_tool_records.h"

#include "payload/read.h"

namespace payload {

base::Result<batch_rename::Entry> read_rename_entry(const Json& value) { return from_value<batch_rename::Entry>(value); }
base::Result<DuplicateRemoval> read_duplicate_removal(const Json& value) { return from_value<DuplicateRemoval>(value); }
base::Result<MarkdownBundleAsset> read_markdown_bundle_asset(const Json& value) {
  return from_value<MarkdownBundleAsset>(value);
}

}  // namespace payload
