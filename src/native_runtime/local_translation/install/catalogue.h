#pragma once
// The pinned engine of offline translation: the server executable and the
// seven model files of the model manifest (English to Simplified Chinese and
// back), the manifest text that an installation carries as
// config/records.json, where each unpacked model file lives, the streamed and
// verified unpacking of a downloaded model file, and the test that an
// installation folder is complete.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/record.h"
#include "platform/dependency_download/translation_package.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::local_translation::install {

inline constexpr std::string_view kEngineVersion = "4.0.33";
inline constexpr std::string_view kServerExecutable = "mtranserver.exe";
inline constexpr std::uint64_t kServerExecutableBytes = 129'295'360;
// The executable and the seven compressed model files.
inline constexpr std::uint64_t kDownloadTotalBytes = 201'647'315;
inline constexpr std::size_t kManifestBytes = 5812;
inline constexpr std::size_t kManifestLines = 151;
inline constexpr std::string_view kManifestFile = "config/records.json";
inline constexpr std::string_view kReadyFile = "ready";

inline constexpr std::string_view kStorageError = "translation:storage";
inline constexpr std::string_view kChecksumError = "translation:checksum";

struct Attachment {
  std::string hash;
  std::uint64_t size = 0;
  std::string filename;
};

struct Record {
  std::string source_language;
  std::string target_language;
  std::string file_type;
  Attachment attachment;
  std::string decompressed_hash;
  std::uint64_t decompressed_size = 0;
};

struct Catalogue {
  std::vector<Record> data;
};

// The manifest text laid out from the release rows: two-space indent, LF
// line ends, the keys in the release's order. Any size or line count other
// than the release's is refused (the rows' forms fix both).
base::Result<std::string> pinned_model_manifest(const platform::dependency_download::TranslationPackageRows& rows);

// What an install writes and what the installed test compares with, made
// once from one settings object.
struct TranslationPackage {
  platform::dependency_download::TranslationPackageRows rows;
  std::string executable_sha256;
  std::string manifest;  // config/records.json, byte for byte
  Catalogue catalogue;   // the manifest read back, in manifest order
};

// Stops the program ("pinned model manifest") when the rows cannot make the
// manifest: a defect, since the settings reader admits only well-formed rows.
std::shared_ptr<const TranslationPackage> make_translation_package(
    const platform::dependency_download::TranslationPackageRows& rows);

// The manifest's records: unknown keys are skipped, every known key is
// required; the usual reader errors ("missing field `decompressedSize`").
base::Result<Catalogue> read_catalogue(std::string_view json);
// The pinned package's catalogue.
const Catalogue& pinned_catalogue(const TranslationPackage& package);

// <folder>/models/<source>_<target>/<attachment file name without any ".zst">;
// touches nothing.
std::filesystem::path model_file_path(const std::filesystem::path& folder, const Record& record);

// Decompresses `source` into `target` through the temporary sibling named
// with the target's last extension replaced by "unpacked": at most
// expected_size + 1 bytes are written, then the size and the SHA-256 are
// checked, and only then is the target replaced. Blocking. Errors:
// "translation:storage" (opening, removing, renaming), "translation:checksum"
// (decoding, writing, size, digest) and the digest's own texts. A failed
// unpack leaves its temporary file; the next one rewrites it.
base::Status unpack_model_file(os::Env& env, const std::filesystem::path& source, const std::filesystem::path& target,
                               std::string_view expected_hash, std::uint64_t expected_size);

// The file's SHA-256 computed on the runtime's blocking pool; the digest's own
// errors pass through, a job that does not finish is "translation:checksum".
base::Result<std::string> hash_file_in_background(base::Runtime& runtime, const std::filesystem::path& path);

// "ready" holds exactly the executable digest (no line end); the executable
// and every model file are plain files (not links) of their exact sizes; and
// config/records.json has the manifest's lines (CR LF line ends and a
// missing last line end allowed). No digest is computed. Never fails.
bool is_translation_installed(os::Env& env, const TranslationPackage& package, const std::filesystem::path& folder);

}  // namespace native_runtime::local_translation::install

template <>
struct payload::RecordTraits<native_runtime::local_translation::install::Attachment> {
  using T = native_runtime::local_translation::install::Attachment;
  static constexpr std::string_view name = "Attachment";
  static constexpr auto fields = std::tuple{payload::field("hash", &T::hash), payload::field("size", &T::size),
                                            payload::field("filename", &T::filename)};
};

template <>
struct payload::RecordTraits<native_runtime::local_translation::install::Record> {
  using T = native_runtime::local_translation::install::Record;
  static constexpr std::string_view name = "Record";
  static constexpr auto fields =
      std::tuple{payload::field("sourceLanguage", &T::source_language),
                 payload::field("targetLanguage", &T::target_language),
                 payload::field("fileType", &T::file_type),
                 payload::field("attachment", &T::attachment),
                 payload::field("decompressedHash", &T::decompressed_hash),
                 payload::field("decompressedSize", &T::decompressed_size)};
};

template <>
struct payload::RecordTraits<native_runtime::local_translation::install::Catalogue> {
  using T = native_runtime::local_translation::install::Catalogue;
  static constexpr std::string_view name = "Catalogue";
  static constexpr auto fields = std::tuple{payload::field("data", &T::data)};
};
