/*
 * Turns the small language file beside the executable into one of two language tags. One overload
 * finds the folder, the other reads the file, and the text function decides. What can't be read
 * gives Chinese, while readable text without the expected number gives English.
 */
#include "app/setup/install_language.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "base/strings.h"
#include "base/utf8.h"
#include "os/env.h"

namespace app::setup {

std::string install_language_from_text(std::string_view text) {
  const auto number = base::parse_u64(base::trim_unicode(text));
  return number && *number == 2052 ? "zh" : "en";
}

std::string read_install_language(const std::optional<std::filesystem::path>& executable_dir) {
  if (!executable_dir) return "zh";
  std::string text;
  try {
    std::ifstream file(*executable_dir / kInstallLanguageFile, std::ios::binary);
    if (!file) return "zh";
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return "zh";
  } catch (...) {
    return "zh";  // a folder or an unreadable file in its place
  }
  // Comes before the parsing, so bytes that aren't UTF-8 give "zh" and not the "en" of ordinary
  // text.
  if (!base::is_valid_utf8(text)) return "zh";
  return install_language_from_text(text);
}

std::string read_install_language(const os::Env& env) {
  auto dir = env.executable_dir();
  return read_install_language(dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt);
}

}  // namespace app::setup
