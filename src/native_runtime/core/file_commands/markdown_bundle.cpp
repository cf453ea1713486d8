/*
 * Writes a Markdown document and its assets as one new folder that appears complete or not at all.
 * The "Markdown" folder under the output root is opened through the gate, the assets are checked,
 * and a staging folder inside it is filled and synced file by file. Publishing then renames that
 * folder to the first free name. Until the rename succeeds the staging folder belongs to the call,
 * so a failing path after its creation has to remove it.
 */
#include "native_runtime/core/file_commands/markdown_bundle.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

// Bounds both the search for a staging name and the search for a final name, whose last candidate
// ends in "_9999".
constexpr int kBundleNameAttempts = 10'000;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Without a separator, "." or ".." the name can only mean an entry directly inside the assets
// folder.
bool valid_asset_name(const std::string& name) {
  return !name.empty() && !base::holds_unsafe_name_character(name) && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

constexpr std::uint32_t kBundleMode = 0777;  // less the umask
constexpr std::uint32_t kFileMode = 0666;

// Creates (or truncates) `name`, writes everything and syncs it to disk.
bool write_synced(os::Folder& folder, const std::string& name, std::string_view content) {
  auto file = folder.open_for_writing(name, kFileMode, true);
  if (!file) return false;
  if (!os::write_all(**file, content)) return false;
  if (!(*file)->sync()) return false;
  return static_cast<bool>((*file)->close());
}

// A staging folder that belongs to this call alone: two exports of one base
// name never share one, and nothing another call made is ever deleted.
std::atomic<std::uint64_t> staging_counter{0};

// The name is relative to the bundles folder and serves to rename or remove the tree; the files
// are written through the two open folders.
struct Staging {
  std::string name;
  std::unique_ptr<os::Folder> folder;
  std::unique_ptr<os::Folder> assets;
};

base::Result<Staging> create_staging(os::Folder& bundles) {
  for (int attempt = 0; attempt < kBundleNameAttempts; ++attempt) {
    std::string name = ".plovarix-markdown-" + std::to_string(::getpid()) + "-" +
                       std::to_string(staging_counter.fetch_add(1)) + ".part";
    auto made = bundles.make_folder(name, kBundleMode);
    if (made) {
      auto assets = (*made)->make_folder("assets", kBundleMode);
      if (!assets) {
        os::remove_tree(bundles, name);
        return base::fail("markdown:temp-dir");
      }
      return Staging{std::move(name), std::move(*made), std::move(*assets)};
    }
    // A name that exists, such as one left by an earlier process with the same id, only costs an
    // attempt, because the counter has already moved on.
    if (made.error().code != EEXIST) return base::fail("markdown:temp-dir");
  }
  return base::fail("markdown:temp-dir");
}

base::Status write_staging(Staging& staging, const std::string& base, const std::vector<std::uint8_t>& markdown,
                           const std::vector<payload::MarkdownBundleAsset>& assets) {
  // A failure returns with the files so far still in place; the caller removes the whole staging
  // tree.
  if (!write_synced(*staging.folder, base + ".md", as_text(markdown))) return base::fail("markdown:write-failed");
  for (const auto& asset : assets) {
    if (!valid_asset_name(asset.file_name) || asset.bytes.size() > kMaxMarkdownAssetBytes)
      return base::fail("markdown:invalid-asset");
    if (!write_synced(*staging.assets, asset.file_name, as_text(asset.bytes)))
      return base::fail("markdown:asset-write-failed");
  }
  return base::ok();
}

}  // namespace

// For example " Q1: plan. " is trimmed to "Q1: plan.", becomes "Q1- plan." and loses the final
// dot, giving "Q1- plan".
std::string markdown_bundle_base_name(std::string_view base_name) {
  std::string cleaned;
  const std::string_view trimmed = base::trim_unicode(base_name);
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t start = i;
    base::next_code_point(trimmed, i);
    const std::string_view one = trimmed.substr(start, i - start);
    // Control characters and direction overrides go the way of the nine.
    if (one.size() == 1 && std::string_view("<>\"/\\|?*:").find(one[0]) != std::string_view::npos) {
      cleaned += '-';
    } else if (base::holds_unsafe_name_character(one)) {
      cleaned += '-';
    } else {
      cleaned += one;
    }
  }
  while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '.')) cleaned.pop_back();
  if (cleaned.empty()) return "plovarix-document";
  // Cuts between code points, so a character is kept whole or dropped. Eighty four-byte characters
  // would need 320 bytes, so the byte limit stops the loop after 60 of them, at 240.
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < cleaned.size() && chars < kMaxMarkdownBaseNameChars; ++chars) {
    const std::size_t start = i;
    base::next_code_point(cleaned, i);
    // Linux counts a name's bytes, not its characters: keep room for "_9999"
    // and ".md" within the 255 bytes a name may have.
    if (i > kMaxMarkdownBaseNameBytes) break;
    out.append(cleaned, start, i - start);
  }
  return out;
}

base::Result<MarkdownBundleResult> export_markdown_bundle(os::Env& env, const std::string& output_root,
                                                          const std::string& base_name,
                                                          const std::vector<std::uint8_t>& markdown_bytes,
                                                          const std::vector<payload::MarkdownBundleAsset>& assets) {
  // A NUL in the base name would cut the folder name short in the system
  // calls, so it is refused with the request.
  if (base::trim_unicode(output_root).empty() || base::holds_unsafe_name_character(output_root) ||
      base_name.find('\0') != std::string::npos || markdown_bytes.size() > kMaxMarkdownBytes ||
      assets.size() > kMaxMarkdownAssets)
    return base::fail("markdown:invalid-export");

  const fs::path shown_bundles = fs::path(output_root) / "Markdown";
  auto opened = data_folder::open_gated_folder(env, shown_bundles.native(), true);
  if (!opened) {
    if (opened.error().step == data_folder::GatedFolderStep::Gate) return base::fail(opened.error().text);
    return base::fail("markdown:output-dir");
  }
  os::Folder& bundles = *opened->folder;

  const std::string base = markdown_bundle_base_name(base_name);

  // The assets are judged before anything is staged. A repeated name is refused because the second
  // file would truncate the first.
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const auto& asset : assets) {
    if (!valid_asset_name(asset.file_name) || asset.bytes.size() > kMaxMarkdownAssetBytes ||
        !seen.insert(asset.file_name).second)
      return base::fail("markdown:invalid-asset");
    // Three assets of 15 MiB each pass their own limit but reach 45 MiB together and are refused.
    total += asset.bytes.size();
    if (total > kMaxMarkdownAssetsTotal) return base::fail("markdown:assets-too-large");
  }

  // Filled at the first name that looks free and kept for later numbers, so the content is written
  // once however many names are lost to others.
  std::optional<Staging> staging;
  for (int n = 0; n < kBundleNameAttempts; ++n) {
    const std::string stem = n == 0 ? base : base + "_" + std::to_string(n);
    // Links are not followed, so even a dangling link counts as a taken name.
    if (bundles.file_info(stem, os::Follow::No)) continue;
    if (!staging) {
      auto created = create_staging(bundles);
      if (!created) return base::fail(created.error());
      staging = std::move(*created);
      if (auto written = write_staging(*staging, base, markdown_bytes, assets); !written) {
        os::remove_tree(bundles, staging->name);
        return base::fail(written.error());
      }
    }
    // Another writer may take the name first; the next number is tried then.
    // Any other failure ends the export.
    if (auto published = os::publish_folder_no_replace(bundles, staging->name, stem); !published) {
      if (published.error().code == EEXIST || published.error().code == ENOTEMPTY) continue;
      break;
    }
    const std::string shown = os::answer_path(env, bundles, shown_bundles.native(), stem);
    // Only the folder carries the number: a second export of "Notes" lands in "Notes_1" but still
    // holds "Notes.md".
    return MarkdownBundleResult{shown, base::utf8_lossy(shown + "/" + base + ".md"), assets.size()};
  }
  if (staging) os::remove_tree(bundles, staging->name);
  return base::fail("markdown:publish-failed");
}

}  // namespace native_runtime::core::file_commands
