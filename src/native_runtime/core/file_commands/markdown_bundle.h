#pragma once
// Markdown bundle export: a folder named after the document holding the ".md"
// file and an "assets" folder, built in a hidden staging folder beside its
// final place and published with one rename that never replaces anything.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "payload/file_tool_records.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::file_commands {

inline constexpr std::size_t kMaxMarkdownBytes = 20'971'520;      // 20 MiB
inline constexpr std::size_t kMaxMarkdownAssets = 20;
inline constexpr std::size_t kMaxMarkdownAssetBytes = 15'728'640;  // 15 MiB
inline constexpr std::size_t kMaxMarkdownAssetsTotal = 41'943'040; // 40 MiB
inline constexpr std::size_t kMaxMarkdownBaseNameChars = 80;
inline constexpr std::size_t kMaxMarkdownBaseNameBytes = 240;

struct MarkdownBundleResult {
  std::string directory;
  std::string markdown_path;
  std::uint64_t asset_count = 0;
};

// The bundle's base name: trimmed, the nine reserved characters turned into
// "-", trailing spaces and dots removed, at most 80 characters (and 240
// bytes), and
// "plovarix-document" when nothing is left.
std::string markdown_bundle_base_name(std::string_view base_name);

// Body of `export_markdown_bundle`. Errors are "markdown:" codes, except the
// path gate's text, which is passed through.
base::Result<MarkdownBundleResult> export_markdown_bundle(os::Env& env, const std::string& output_root,
                                                          const std::string& base_name,
                                                          const std::vector<std::uint8_t>& markdown_bytes,
                                                          const std::vector<payload::MarkdownBundleAsset>& assets);

}  // namespace native_runtime::core::file_commands

template <>
struct payload::RecordTraits<native_runtime::core::file_commands::MarkdownBundleResult> {
  using Result = native_runtime::core::file_commands::MarkdownBundleResult;
  static constexpr std::string_view name = "MarkdownBundleResult";
  static constexpr auto fields =
      std::tuple{payload::field("directory", &Result::directory), payload::field("markdown_path", &Result::markdown_path),
                 payload::field("asset_count", &Result::asset_count)};
};
