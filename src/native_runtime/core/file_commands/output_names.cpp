/*
 * Splits output file names at the last dot and judges the two kinds of name accepted from the
 * front end. Both validators work on the text alone and never look at the disk, and both build on
 * the same split, after which the extension is compared without regard to ASCII case. The PDF
 * check is the stricter one: it also refuses reserved characters, further dots and device names.
 */
#include "native_runtime/core/file_commands/output_names.h"

#include <array>

#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::core::file_commands {

std::optional<FileNameParts> split_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return FileNameParts{std::string(name), std::nullopt};
  return FileNameParts{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool is_single_component(std::string_view name) { return !name.empty() && name.find('/') == std::string_view::npos; }

base::Result<std::string> validate_pdf_enhance_file_name(std::string_view name) {
  const auto refuse = [] { return base::fail("pdf-enhance:output-path"); };
  if (name.find('\0') != std::string_view::npos) return refuse();
  // The length counts UTF-16 units of the whole name with its extension, so a character outside
  // the basic plane counts as two.
  if (base::utf8_to_utf16(name).size() > 240 || base::holds_unsafe_name_character(name)) return refuse();
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = base::next_code_point(name, i);
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return refuse();
      default:
        break;
    }
  }
  // Slashes were refused above, so what this still catches is the empty name.
  if (!is_single_component(name)) return refuse();
  auto parts = split_file_name(name);
  if (!parts || parts->stem.empty() || !parts->extension || base::ascii_lower(*parts->extension) != "pdf")
    return refuse();
  // One dot only, the extension's; blanks are ordinary characters of the stem.
  if (parts->stem.find('.') != std::string::npos || !base::is_valid_utf8(parts->stem)) return refuse();
  std::string upper = parts->stem;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  static constexpr std::array<std::string_view, 5> kDevices = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (auto device : kDevices)
    if (upper == device) return refuse();
  // Only a single digit from 1 to 9 after the prefix is refused: "com1.pdf" fails, while
  // "com0.pdf" and "com10.pdf" pass.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
      upper[3] <= '9')
    return refuse();
  return parts->stem;
}

// Unlike the PDF check, this one lets the stem hold dots: "set.v2.zip" gives the stem "set.v2" and
// the extension "zip".
base::Result<IconArchiveName> validate_icon_archive_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return base::fail("Invalid icon archive file name");
  if (!is_single_component(name)) return base::fail("Icon archive file name must not contain a path");
  auto parts = split_file_name(name);
  if (!parts || parts->stem.empty() || !base::is_valid_utf8(parts->stem) || base::holds_unsafe_name_character(name))
    return base::fail("Invalid icon archive file name");
  if (!parts->extension || base::ascii_lower(*parts->extension) != "zip")
    return base::fail("Icon archive file must use .zip");
  return IconArchiveName{parts->stem, *parts->extension};
}

}  // namespace native_runtime::core::file_commands
