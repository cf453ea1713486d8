#include "native_runtime/file_search/index/path_codec.h"

#include "base/utf8.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {

std::vector<std::uint8_t> encode_path_bytes(std::string_view path) {
  const auto units = base::path_to_utf16(path);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string encode_path_blob(std::string_view path) {
  const auto bytes = encode_path_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

base::Result<std::string> decode_path_bytes(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return base::fail("file-search:cache");
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return base::path_from_utf16(units);
}

std::string path_display_text(std::string_view path) { return base::utf8_lossy(path); }

std::optional<std::string_view> path_file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string_view> path_parent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

bool path_is_absolute(std::string_view path) { return payload::path_is_absolute(path, payload::PathStyle::Posix); }

bool path_has_parent_component(std::string_view path) {
  return payload::path_has_parent_part(path, payload::PathStyle::Posix);
}

bool path_lies_under(std::string_view path, std::string_view folder) {
  // An empty folder names nothing, so it contains nothing.
  return !folder.empty() && payload::path_starts_with(path, folder, payload::PathStyle::Posix);
}

}  // namespace native_runtime::file_search
