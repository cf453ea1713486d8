/*
 * Holds the compiled-in size and digest of each model file and lays values from a JSON object over
 * them. The reader starts from a copy of the release rows, finds the member for each name through
 * a table, and overwrites only the keys that are present; the translation rows go to a reader of
 * their own. The first bad name or value ends the reading with an error, and the partly changed
 * copy is dropped.
 */
#include "platform/dependency_download/model_packages.h"

#include <array>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "payload/json.h"
#include "payload/read.h"

namespace platform::dependency_download {

namespace {

// The release publishes no model file yet, so no digest is pinned.
const ModelPackageSettings kRelease{
    .matting_modnet = {25888640, ""},
    .whisper_base = {147951465, ""},
    .whisper_small = {487601967, ""},
    .whisper_medium = {1533763059, ""},
};

using RowMember = ModelPackageFile ModelPackageSettings::*;
// Ties each JSON name to the member it fills; a name without an entry here is refused as an
// unknown row.
constexpr std::array<std::pair<std::string_view, RowMember>, 4> kRows{{
    {"matting-modnet", &ModelPackageSettings::matting_modnet},
    {"whisper-base", &ModelPackageSettings::whisper_base},
    {"whisper-small", &ModelPackageSettings::whisper_small},
    {"whisper-medium", &ModelPackageSettings::whisper_medium},
}};

bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

base::Status read_row(const std::string& name, const payload::Json& value, ModelPackageFile& row) {
  if (!value.is_object()) return base::fail("package settings: \"" + name + "\" must be an object");
  for (const auto& [key, member] : value.items()) {
    // For "matting-modnet" this condition fails and "bytes" falls through to the unknown-key
    // error, so that size stays at 25888640.
    if (key == "bytes" && name != "matting-modnet") {
      // Refuses negative numbers and fractions such as -1 or 1.5, which would not survive the
      // conversion to an unsigned integer.
      if (!member.is_number_unsigned()) {
        return base::fail("package settings: \"" + name + "\".bytes must be an unsigned integer");
      }
      row.bytes = member.get<std::uint64_t>();
    } else if (key == "sha256") {
      // The type is tested first, so the text is only taken from a member that is a string.
      if (!member.is_string() || !(member.get<std::string>().empty() || is_digest(member.get<std::string>()))) {
        return base::fail("package settings: \"" + name + "\".sha256 must be 64 lower-case hexadecimal characters");
      }
      row.sha256 = member.get<std::string>();
    } else {
      return base::fail("package settings: unknown key \"" + key + "\" in \"" + name + "\"");
    }
  }
  return {};
}

}  // namespace

// Returns a copy, so a caller can change its rows without touching the release's.
ModelPackageSettings default_model_package_settings() { return kRelease; }

base::Result<ModelPackageSettings> read_model_package_settings(std::string_view json) {
  auto parsed = payload::parse_json(json);
  if (!parsed) return base::fail("package settings: " + parsed.error());
  if (!parsed->is_object()) return base::fail("package settings: a JSON object of rows by name");
  ModelPackageSettings settings = kRelease;
  for (const auto& [name, value] : parsed->items()) {
    if (name == "translation") {
      if (auto read = read_translation_package_rows(value, settings.translation); !read) {
        return std::unexpected(read.error());
      }
      continue;
    }
    std::optional<RowMember> member;
    for (const auto& [row_name, row_member] : kRows) {
      if (row_name == name) member = row_member;
    }
    if (!member) return base::fail("package settings: unknown row \"" + name + "\"");
    // The inner star takes the member pointer out of the optional; the pointer then selects the
    // row inside the local copy.
    if (auto read = read_row(name, value, settings.*(*member)); !read) return std::unexpected(read.error());
  }
  return settings;
}

}  // namespace platform::dependency_download
