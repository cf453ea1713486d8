/*
 * Derives display names, stems and extensions from an input path. The functions start from the
 * last path component and differ in their answer when there is none or when its bytes are not
 * valid UTF-8: some repair the text, others use a fixed word or nothing.
 */
#include "native_runtime/image/outputs/path_names.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace {

// The name split at its last dot, as a stem and an extension; a name whose
// only dot leads it has no extension.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" splits into "a.tar" and "gz", and ".profile" stays whole. "photo." has an extension
  // that is present but empty.
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string_view> last_path_component(std::string_view path) {
  return payload::last_path_component(path);
}

std::string input_display_name(std::string_view path) {
  const auto name = last_path_component(path);
  if (!name || !base::is_valid_utf8(*name)) return "input image";
  return std::string(*name);
}

std::string batch_file_name(std::string_view path) {
  const auto name = last_path_component(path);
  return name ? base::utf8_lossy(*name) : "unknown";
}

std::string batch_file_stem(std::string_view path) {
  const auto name = last_path_component(path);
  return name ? base::utf8_lossy(split_name(*name).stem) : "output";
}

std::optional<std::string> lower_case_extension(std::string_view path) {
  const auto name = last_path_component(path);
  if (!name) return std::nullopt;
  const auto extension = split_name(*name).extension;
  if (!extension || !base::is_valid_utf8(*extension)) return std::nullopt;
  return base::ascii_lower(*extension);
}

// Gives the same answers as the four functions above while splitting and validating the name once.
// Their fallbacks and these must change together.
InputNames input_names(std::string_view path) {
  const auto name = last_path_component(path);
  if (!name) return {"unknown", "output", "input image", std::nullopt};
  const NameParts parts = split_name(*name);
  // Cut at an ASCII dot, the parts of valid text are valid text.
  const bool valid = base::is_valid_utf8(*name);
  InputNames names;
  names.file_name = valid ? std::string(*name) : base::utf8_lossy(*name);
  names.stem = valid ? std::string(parts.stem) : base::utf8_lossy(parts.stem);
  names.display_name = valid ? std::string(*name) : "input image";
  // In a name with broken bytes the extension may still be sound, so it is then checked by itself.
  if (parts.extension && (valid || base::is_valid_utf8(*parts.extension))) {
    names.extension = base::ascii_lower(*parts.extension);
  }
  return names;
}

// The result views the caller's bytes and is valid only as long as they are.
std::optional<std::string_view> utf8_str_or_none(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace native_runtime::image
