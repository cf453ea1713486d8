/*
 * Turns paths into the little-endian UTF-16 bytes the index stores and back, and answers questions
 * about a path's text without touching the disk. The encoders all go through
 * encode_path_bytes_into(), and decode_path_bytes() reverses them.
 */
#include "native_runtime/file_search/index/path_codec.h"

#include "base/utf8.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {

void encode_path_bytes_into(std::string_view path, std::vector<std::uint8_t>& out) {
  out.resize(path.size() * 2);
  // ASCII, which nearly every path is, widens byte by byte.
  std::size_t i = 0;
  for (; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte >= 0x80) break;
    out[2 * i] = byte;
    out[2 * i + 1] = 0;
  }
  if (i == path.size()) return;
  // One byte above 0x7F sends the whole path through the converter, which overwrites the part
  // already widened. For "é", two bytes in UTF-8, out shrinks from 4 bytes to 2: E9 00.
  const auto units = base::path_to_utf16(path);
  out.resize(units.size() * 2);
  for (std::size_t k = 0; k < units.size(); ++k) {
    out[2 * k] = static_cast<std::uint8_t>(units[k] & 0xFF);
    out[2 * k + 1] = static_cast<std::uint8_t>(units[k] >> 8);
  }
}

std::vector<std::uint8_t> encode_path_bytes(std::string_view path) {
  std::vector<std::uint8_t> out;
  encode_path_bytes_into(path, out);
  return out;
}

std::string encode_path_blob(std::string_view path) {
  const auto bytes = encode_path_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

base::Result<std::string> decode_path_bytes(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return base::fail("file-search:cache");
  std::u16string units(bytes.size() / 2, u'\0');
  // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spoil the
  // unit's high half.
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

// The result is a view into the caller's text. "/a//b" gives "/a", since the loop steps back over
// the doubled slash, and "/a" gives "/". "a", "/a/" and "/" give nothing.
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
