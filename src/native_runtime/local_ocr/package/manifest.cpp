/*
 * Turns the compiled manifest text into a file list on first use and gives later callers the same
 * object, from which the download total is summed.
 */
#include "native_runtime/local_ocr/package/manifest.h"

#include "payload/json.h"

namespace native_runtime::local_ocr::package {

const Manifest& ocr_manifest() {
  static const Manifest manifest = [] {
    // The text is ours and checked by the tests: it always parses.
    const payload::Json parsed = payload::Json::parse(kOcrManifestText.begin(), kOcrManifestText.end(), nullptr, false);
    Manifest read;
    // With exceptions turned off, a text that fails to parse is no object here, and the result is
    // an empty file list.
    if (!parsed.is_object() || !parsed.contains("files")) return read;
    for (const payload::Json& entry : parsed["files"]) {
      File file;
      file.name = entry.value("name", "");
      file.bytes = entry.value("bytes", std::uint64_t{0});
      file.sha256 = entry.value("sha256", "");
      read.files.push_back(std::move(file));
    }
    return read;
  }();
  return manifest;
}

std::uint64_t ocr_download_total_bytes() {
  std::uint64_t total = 0;
  for (const File& file : ocr_manifest().files) total += file.bytes;
  return total;
}

}  // namespace native_runtime::local_ocr::package
