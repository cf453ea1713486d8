#include "native_runtime/core/file_commands/markdown_bundle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/fd.h"
#include "os/files.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

constexpr int kBundleNameAttempts = 10'000;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool valid_asset_name(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

// Creates (or truncates) `path`, writes everything and syncs it to disk.
bool write_synced(const fs::path& path, std::string_view content) {
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return false;
  if (!os::write_all(fd.get(), content)) return false;
  return ::fsync(fd.get()) == 0;
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A staging folder that belongs to this call alone: two exports of one base
// name never share one, and nothing another call made is ever deleted.
std::atomic<std::uint64_t> staging_counter{0};

base::Result<fs::path> create_staging(const fs::path& bundles) {
  for (int attempt = 0; attempt < kBundleNameAttempts; ++attempt) {
    const fs::path staging = bundles / (".plovarix-markdown-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(staging_counter.fetch_add(1)) + ".part");
    if (::mkdir(staging.c_str(), 0755) == 0) {
      if (::mkdir((staging / "assets").c_str(), 0755) != 0) {
        remove_tree(staging);
        return base::fail("markdown:temp-dir");
      }
      return staging;
    }
    if (errno != EEXIST) return base::fail("markdown:temp-dir");
  }
  return base::fail("markdown:temp-dir");
}

base::Status write_staging(const fs::path& staging, const std::string& base, const std::vector<std::uint8_t>& markdown,
                           const std::vector<payload::MarkdownBundleAsset>& assets) {
  if (!write_synced(staging / (base + ".md"), as_text(markdown))) return base::fail("markdown:write-failed");
  for (const auto& asset : assets) {
    if (!valid_asset_name(asset.file_name) || asset.bytes.size() > kMaxMarkdownAssetBytes)
      return base::fail("markdown:invalid-asset");
    if (!write_synced(staging / "assets" / asset.file_name, as_text(asset.bytes)))
      return base::fail("markdown:asset-write-failed");
  }
  return base::ok();
}

}  // namespace

std::string markdown_bundle_base_name(std::string_view base_name) {
  std::string cleaned;
  for (char c : base::trim_unicode(base_name)) {
    switch (c) {
      case '<': case '>': case '"': case '/': case '\\': case '|': case '?': case '*': case ':':
        cleaned += '-';
        break;
      default:
        cleaned += c;
    }
  }
  while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '.')) cleaned.pop_back();
  if (cleaned.empty()) return "plovarix-document";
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
  if (base::trim_unicode(output_root).empty() || output_root.find('\0') != std::string::npos ||
      base_name.find('\0') != std::string::npos || markdown_bytes.size() > kMaxMarkdownBytes ||
      assets.size() > kMaxMarkdownAssets)
    return base::fail("markdown:invalid-export");

  const fs::path shown_bundles = fs::path(output_root) / "Markdown";
  auto bundles = data_folder::ensure_path_allowed_resolved(env, shown_bundles.native());
  if (!bundles) return base::fail(bundles.error());
  std::error_code error;
  fs::create_directories(*bundles, error);
  if (error) return base::fail("markdown:output-dir");

  const std::string base = markdown_bundle_base_name(base_name);

  std::set<std::string> seen;
  std::size_t total = 0;
  for (const auto& asset : assets) {
    if (!valid_asset_name(asset.file_name) || asset.bytes.size() > kMaxMarkdownAssetBytes ||
        !seen.insert(asset.file_name).second)
      return base::fail("markdown:invalid-asset");
    total += asset.bytes.size();
    if (total > kMaxMarkdownAssetsTotal) return base::fail("markdown:assets-too-large");
  }

  std::optional<fs::path> staging;
  for (int n = 0; n < kBundleNameAttempts; ++n) {
    const std::string stem = n == 0 ? base : base + "_" + std::to_string(n);
    const fs::path candidate = *bundles / stem;
    struct stat info;
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    if (!staging) {
      auto created = create_staging(*bundles);
      if (!created) return base::fail(created.error());
      staging = *created;
      if (auto written = write_staging(*staging, base, markdown_bytes, assets); !written) {
        remove_tree(*staging);
        return base::fail(written.error());
      }
    }
    // Another writer may take the name first; the next number is tried then.
    if (!os::publish_folder_no_replace(*staging, candidate)) continue;
    const fs::path shown = shown_bundles / stem;
    return MarkdownBundleResult{base::utf8_lossy(shown.native()),
                                base::utf8_lossy((shown / (base + ".md")).native()), assets.size()};
  }
  if (staging) remove_tree(*staging);
  return base::fail("markdown:publish-failed");
}

}  // namespace native_runtime::core::file_commands
