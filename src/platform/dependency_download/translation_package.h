#pragma once
// The release values of the offline translation engine that the program
// pins: the server executable's SHA-256 and, for each of the seven model
// files in manifest order, the SHA-256 of the compressed and of the unpacked
// file and the two UUIDs the model manifest names it by (its record id and
// its location on the download server). Sizes are fixed by the release and
// are not settings. The defaults are all-zero placeholders: the release
// publishes no engine yet, so every download of it fails its digest check.
#include <array>
#include <string>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace platform::dependency_download {

inline constexpr std::size_t kTranslationModelCount = 7;

struct TranslationModelRow {
  std::string hash;               // the compressed file
  std::string decompressed_hash;  // the unpacked file
  std::string id;                 // lower-case hyphenated UUID
  std::string location;           // lower-case hyphenated UUID
  bool operator==(const TranslationModelRow&) const = default;
};

struct TranslationPackageRows {
  std::string executable_sha256;
  std::array<TranslationModelRow, kTranslationModelCount> models;
  bool operator==(const TranslationPackageRows&) const = default;
};

TranslationPackageRows default_translation_package_rows();

// Overlays `value`, an object with the optional keys "executableSha256" (64
// lower-case hexadecimal characters) and "models" (an array of exactly seven
// objects in manifest order, each with "hash", "decompressedHash", "id" and
// "location"), onto `rows`. Any other key or form is refused.
base::Status read_translation_package_rows(const payload::Json& value, TranslationPackageRows& rows);

// 36 characters: 8-4-4-4-12 lower-case hexadecimal digits with hyphens.
bool is_lower_uuid(std::string_view text);

}  // namespace platform::dependency_download
