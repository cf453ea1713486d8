/*
 * Pairs three plain input structs with RecordTraits specializations that bind JSON keys to
 * members. The read functions at the end work from these field lists, so a key's spelling is
 * settled here and not in the reading code. None of the three sets deny_unknown or lists a field
 * as defaulted.
 */
#pragma once
// Input records of the batch rename, the duplicate recycling and the Markdown
// bundle export. The first two use snake_case keys.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

namespace batch_rename {
struct Entry {
  std::string path;
  std::string new_name;
};
}  // namespace batch_rename

// batch_rename is closed first because a specialization has to stand in a namespace that encloses
// its template.
template <>
struct RecordTraits<batch_rename::Entry> {
  using Entry = batch_rename::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{field("path", &Entry::path), field("new_name", &Entry::new_name)};
};

struct DuplicateRemoval {
  std::string group_id;
  std::string keep_path;
  std::vector<std::string> paths;
};

template <>
struct RecordTraits<DuplicateRemoval> {
  static constexpr std::string_view name = "DuplicateRemoval";
  // Each key is bound by a member pointer, so renaming a member leaves the accepted JSON
  // unchanged.
  static constexpr auto fields =
      std::tuple{field("group_id", &DuplicateRemoval::group_id), field("keep_path", &DuplicateRemoval::keep_path),
                 field("paths", &DuplicateRemoval::paths)};
};

struct MarkdownBundleAsset {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};

template <>
struct RecordTraits<MarkdownBundleAsset> {
  static constexpr std::string_view name = "MarkdownBundleAsset";
  // The key fileName differs from its member's name, so one cannot be derived from the other.
  static constexpr auto fields =
      std::tuple{field("fileName", &MarkdownBundleAsset::file_name), field("bytes", &MarkdownBundleAsset::bytes)};
};

base::Result<batch_rename::Entry> read_rename_entry(const Json& value);
base::Result<DuplicateRemoval> read_duplicate_removal(const Json& value);
base::Result<MarkdownBundleAsset> read_markdown_bundle_asset(const Json& value);

}  // namespace payload
