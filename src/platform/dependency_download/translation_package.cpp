/*
 * Builds the default translation rows and lays values from a JSON object over them. The public
 * reader handles the outer object and passes each element of "models" to read_model; both check a
 * value's format before storing it. Values go straight into the caller's rows, so after an error
 * some may have changed already and the caller should discard them.
 */
#include "platform/dependency_download/translation_package.h"

#include <string_view>

#include "base/hex.h"
#include "payload/json.h"

namespace platform::dependency_download {

namespace {

constexpr std::string_view kPrefix = "package settings: \"translation\"";
constexpr std::string_view kZeroUuid = "00000000-0000-0000-0000-000000000000";

base::Status refuse(std::string_view what) { return base::fail(std::string(kPrefix) + std::string(what)); }

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

base::Status read_model(const payload::Json& value, std::size_t index, TranslationModelRow& row) {
  // Names the row in every message by its index from 0, so the third row is ".models[2]".
  const std::string where = ".models[" + std::to_string(index) + "]";
  if (!value.is_object()) return refuse(where + " must be an object");
  struct Key {
    std::string_view name;
    std::string TranslationModelRow::*member;
    bool uuid;
  };
  // Each entry gives the JSON name, the member it fills and which format applies: a UUID when the
  // flag is true, a digest otherwise.
  constexpr Key kKeys[] = {{"hash", &TranslationModelRow::hash, false},
                           {"decompressedHash", &TranslationModelRow::decompressed_hash, false},
                           {"id", &TranslationModelRow::id, true},
                           {"location", &TranslationModelRow::location, true}};
  for (const auto& [key, member] : value.items()) {
    const Key* known = nullptr;
    for (const auto& each : kKeys) {
      if (each.name == key) known = &each;
    }
    if (!known) return refuse(where + ": unknown key \"" + key + "\"");
    const bool fits = member.is_string() && (known->uuid ? is_lower_uuid(member.get_ref<const std::string&>())
                                                         : is_digest(member.get_ref<const std::string&>()));
    if (!fits) {
      return refuse(where + "." + key +
                    (known->uuid ? " must be a lower-case UUID" : " must be 64 lower-case hexadecimal characters"));
    }
    row.*(known->member) = member.get<std::string>();
  }
  // Every key has been recognised by now and an object holds each key once, so a count of four
  // proves that none is missing. A model row is therefore replaced as a whole, whereas the keys of
  // the outer object are optional.
  if (value.size() != std::size(kKeys)) return refuse(where + " needs \"hash\", \"decompressedHash\", \"id\" and \"location\"");
  return {};
}

}  // namespace

TranslationPackageRows default_translation_package_rows() {
  // Built here, not from a global: the release settings are themselves a
  // global of another file.
  const std::string zero_digest(64, '0');
  TranslationPackageRows rows;
  rows.executable_sha256 = zero_digest;
  for (auto& model : rows.models) {
    model = {zero_digest, zero_digest, std::string(kZeroUuid), std::string(kZeroUuid)};
  }
  return rows;
}

// Accepts the 8-4-4-4-12 layout, whose hyphens fall at indices 8, 13, 18 and 23. Only the form is
// checked: upper-case digits are refused, but the version digit may be any hexadecimal one.
bool is_lower_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !base::is_lower_hex_digit(text[i])) return false;
  }
  return true;
}

// A key that is absent leaves its rows as the caller passed them in.
base::Status read_translation_package_rows(const payload::Json& value, TranslationPackageRows& rows) {
  if (!value.is_object()) return refuse(" must be an object");
  for (const auto& [key, member] : value.items()) {
    if (key == "executableSha256") {
      if (!member.is_string() || !is_digest(member.get_ref<const std::string&>())) {
        return refuse(".executableSha256 must be 64 lower-case hexadecimal characters");
      }
      rows.executable_sha256 = member.get<std::string>();
    } else if (key == "models") {
      // Rows are matched by position and not by a name, so a shorter or longer array is refused
      // before any of them is read.
      if (!member.is_array() || member.size() != kTranslationModelCount) {
        return refuse(".models must be an array of seven rows in manifest order");
      }
      for (std::size_t i = 0; i < kTranslationModelCount; ++i) {
        if (auto read = read_model(member[i], i, rows.models[i]); !read) return read;
      }
    } else {
      return refuse(": unknown key \"" + key + "\"");
    }
  }
  return {};
}

}  // namespace platform::dependency_download
