/*
 * Finds one key's folder in user-dirs text. The outer function cuts the text into lines and the
 * line parser accepts or rejects each, so a malformed line is passed over without ending the
 * search.
 */
#include "os/folders.h"

#include <string>

namespace os {

namespace {

namespace fs = std::filesystem;

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<fs::path> parse_line(std::string_view line, std::string_view key, const std::optional<fs::path>& home) {
  line = skip_blanks(line);
  // A longer key with the same beginning passes here but fails at the '=' test below.
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool relative_to_home = false;
  // The next character must end the name: "$HOMEDIR/x" is refused, not read as home plus "DIR/x".
  if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
    relative_to_home = true;
    line.remove_prefix(5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  bool closed = false;
  while (!line.empty()) {
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    // A backslash makes the next character literal, so \" adds a quote without closing the value.
    if (c == '\\' && !line.empty()) {
      c = line.front();
      line.remove_prefix(1);
    }
    value.push_back(c);
  }
  // The closing quote is required; text after it is ignored.
  if (!closed) return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!relative_to_home) return fs::path(value);
  if (!home) return std::nullopt;
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  // Leading slashes were stripped because joining an absolute path would discard home. "$HOME/"
  // gives home itself.
  return value.empty() ? *home : *home / value;
}

}  // namespace

std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                              const std::optional<fs::path>& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto value = parse_line(line, key, home)) found = std::move(value);
  }
  return found;
}

}  // namespace os
