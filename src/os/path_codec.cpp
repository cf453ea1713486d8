#include "os/path_codec.h"

#include "base/utf8.h"
#include "payload/path_rules.h"

namespace os {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (1 to 4), 0 when
// none starts there, with its code point: the sequences base::path_to_utf16
// decodes, every other byte standing alone.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& c) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = at(0);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + need >= text.size()) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char b = at(k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return need + 1;
}

}  // namespace

void encode_path_bytes_into(std::string_view path, std::vector<std::uint8_t>& out) {
  // At most two bytes per byte of the path: a unit per byte of one to three
  // bytes, two units for four bytes.
  out.resize(path.size() * 2);
  std::uint8_t* to = out.data();
  const auto unit = [&](std::uint32_t u) {
    *to++ = static_cast<std::uint8_t>(u & 0xFF);
    *to++ = static_cast<std::uint8_t>(u >> 8);
  };
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // ASCII, which nearly every path is, widens byte by byte.
    if (byte < 0x80) {
      unit(byte);
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = decode_at(path, i, c);
    if (length == 0) {
      // A byte that begins no sequence: the low surrogate that keeps it.
      unit(0xDC00 + byte);
      ++i;
    } else if (c < 0x10000) {
      unit(c);
      i += length;
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      i += length;
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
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

}  // namespace os
