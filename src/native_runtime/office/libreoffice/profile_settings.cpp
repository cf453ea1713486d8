#include "native_runtime/office/libreoffice/profile_settings.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "os/env.h"
#include "os/files.h"

namespace native_runtime::office {

namespace {

// One setting the file must hold: the word every line that sets it
// mentions, and the item that sets it. "LoadPrinter" also finds the
// "LoadPrinterSettings" items of older profiles, which LibreOffice never read.
struct Setting {
  std::string_view word;
  std::string_view item;
};

constexpr std::array<Setting, 2> kSettings = {{
    {"LoadPrinter", kPrinterSettingsItem},
    {"BlockUntrustedRefererLinks", kLinkedContentItem},
}};
constexpr std::string_view kClosingTag = "</oor:items>";
// LibreOffice's own settings files are a few hundred KiB; anything far
// beyond is not one, and reads as empty like an unreadable file.
constexpr std::size_t kMaxSettingsBytes = 64u << 20;

std::string new_settings_file() {
  std::string text;
  text += R"(<?xml version="1.0" encoding="UTF-8"?>)";
  text += '\n';
  text += R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema")"
          R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
  text += '\n';
  for (const Setting& setting : kSettings) {
    text += setting.item;
    text += '\n';
  }
  text += kClosingTag;
  text += '\n';
  return text;
}

bool is_blank(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// The "<item" that opens the element around `at`, and the end of its
// "</item>"; none when `at` is not inside one item on this line.
std::optional<std::pair<std::size_t, std::size_t>> enclosing_item(std::string_view line, std::size_t at) {
  std::size_t open = line.rfind("<item", at);
  while (open != std::string_view::npos) {
    const char next = open + 5 < line.size() ? line[open + 5] : '\0';
    if (next == ' ' || next == '>' || next == '\t') break;
    open = open == 0 ? std::string_view::npos : line.rfind("<item", open - 1);
  }
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find("</item>", at);
  if (close == std::string_view::npos) return std::nullopt;
  // Another item closing between the opening and the word: not ours.
  const std::size_t earlier_close = line.find("</item>", open);
  if (earlier_close < at) return std::nullopt;
  return std::pair{open, close + 7};
}

// A line that mentions the setting. The usual layout has one item a line,
// and then the whole line (indentation included) becomes the item; where
// other elements share the line, only the items that mention it are
// replaced, so the others survive.
std::string replace_setting_line(std::string_view line, const Setting& setting) {
  const std::string_view trimmed = base::trim_ascii(line);
  const bool one_item = trimmed.starts_with("<item") && trimmed.ends_with("</item>") &&
                        trimmed.find("<item", 1) == std::string_view::npos;
  if (one_item) return std::string(setting.item);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = line.find(setting.word); at != std::string_view::npos; at = line.find(setting.word, copied)) {
    auto item = enclosing_item(line, at);
    if (!item || item->first < copied) return std::string(setting.item);
    out.append(line.substr(copied, item->first - copied));
    out += setting.item;
    copied = item->second;
  }
  out.append(line.substr(copied));
  return out;
}

// The text with one setting made: its lines replaced, else its item put
// before the last closing tag (the text kept when there is none).
std::string apply_setting(std::string_view old_text, const Setting& setting) {
  std::string text;
  if (old_text.find(setting.word) != std::string_view::npos) {
    std::size_t at = 0;
    bool first = true;
    while (true) {
      const std::size_t end = old_text.find('\n', at);
      std::string_view line = old_text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first) text += '\n';
      first = false;
      if (line.find(setting.word) != std::string_view::npos)
        text += replace_setting_line(line, setting);
      else
        text += line;
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
  } else {
    text = std::string(old_text);
    const std::size_t closing = text.rfind(kClosingTag);
    if (closing != std::string::npos) text.insert(closing, std::string(setting.item) + "\n");
  }
  return text;
}

}  // namespace

std::string profile_settings_text(std::string_view old_text) {
  std::string text;
  if (is_blank(old_text)) {
    text = new_settings_file();
  } else {
    text = std::string(old_text);
    for (const Setting& setting : kSettings) text = apply_setting(text, setting);
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

void write_office_profile_settings(os::Env& env, const std::filesystem::path& profile) {
  const std::filesystem::path folder = profile / kProfileSettingsFolder;
  if (!env.create_directories(folder)) return;
  const std::filesystem::path file = folder / kProfileSettingsFile;
  std::string old_text;
  if (auto read = env.read_file(file, kMaxSettingsBytes, os::Follow::No); read && base::is_valid_utf8(*read)) {
    old_text = std::move(*read);
  }
  const std::string text = profile_settings_text(old_text);
  if (text == old_text) return;
  os::ReplaceOptions options;
  options.mode = 0600;
  base::ignore_result(os::replace_file_atomically(env, file, text, options),
                      "the office program runs with the profile as it is");
}

}  // namespace native_runtime::office
