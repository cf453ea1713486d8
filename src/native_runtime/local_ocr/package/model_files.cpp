/*
 * Decides whether a model folder holds the package, at two prices. The completeness check compares
 * the marker's text with the compiled manifest and looks at each file's kind and size, so it is
 * cheap enough to repeat; the full check hashes each file as well. Both take names and sizes from
 * the manifest, and a link standing in for a file fails them.
 */
#include "native_runtime/local_ocr/package/model_files.h"

#include <string>
#include <vector>

#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "platform/dependency_download/digest.h"

namespace native_runtime::local_ocr::package {

namespace {

namespace fs = std::filesystem;

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }

bool is_plain_file_of(os::Env& env, const fs::path& path, std::uint64_t size) {
  // Not following links makes the entry itself be judged: a link to a file of the right size is
  // not Regular and is refused.
  auto info = env.file_info(path, os::Follow::No);
  return info && info->kind == os::FileKind::Regular && info->size == size;
}

// Lines split at LF, a CR before it dropped: "a\r\nb\n" and "a\nb\n" both
// give {"a", "b", ""}.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::size_t count_line_feeds(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

base::Result<fs::path> ocr_root(const os::Env& env) {
  auto product = core::data_folder::product_data_dir(env);
  if (!product) return base::fail(product.error());
  return *product / kOcrRootName;
}

base::Result<fs::path> ocr_model_folder(const os::Env& env) {
  auto root = ocr_root(env);
  if (!root) return root;
  return *root / kOcrPackageVersion;
}

base::Status ensure_ocr_directory(os::Env& env, const fs::path& folder) {
  if (!core::data_folder::make_real_data_directory(env, folder)) return fail_with(kStorageError);
  return base::ok();
}

bool is_ocr_install_complete(os::Env& env, const fs::path& model_folder) {
  const std::string_view manifest = kOcrManifestText;
  const std::uint64_t lf_size = manifest.size();
  // One extra byte for each LF: 1011 bytes with 35 line feeds become 1046 with CR LF ends.
  const std::uint64_t crlf_size = lf_size + count_line_feeds(manifest);
  const fs::path ready = model_folder / kReadyFile;
  auto info = env.file_info(ready, os::Follow::No);
  if (!info || info->kind != os::FileKind::Regular || (info->size != lf_size && info->size != crlf_size)) return false;
  // The larger of the two accepted sizes is the read limit, so either form fits.
  auto text = env.read_file(ready, crlf_size, os::Follow::No);
  if (!text) return false;
  // The size alone proves nothing about the content; comparing lines makes both line-end forms
  // equal to the compiled text.
  if (lines_of(*text) != lines_of(manifest)) return false;
  for (const File& file : ocr_manifest().files) {
    if (!is_plain_file_of(env, model_folder / file.name, file.bytes)) return false;
  }
  return true;
}

base::Status verify_ocr_model_files(os::Env& env, const fs::path& model_folder) {
  if (auto made = ensure_ocr_directory(env, model_folder); !made) return made;
  for (const File& file : ocr_manifest().files) {
    const fs::path path = model_folder / file.name;
    if (!is_plain_file_of(env, path, file.bytes)) return fail_with(kChecksumError);
    // The digest is computed after the size matched, so a truncated file is refused without being
    // read through.
    auto digest = platform::dependency_download::sha256_file_hex(path);
    if (!digest || *digest != file.sha256) return fail_with(kChecksumError);
  }
  return base::ok();
}

}  // namespace native_runtime::local_ocr::package
