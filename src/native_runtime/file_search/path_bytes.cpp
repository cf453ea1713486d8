/*
 * Converts UTF-8 text to UTF-16 and splits each unit by shifts, independent of the host's byte
 * order: U+20AC becomes AC 20.
 */
#include "native_runtime/file_search/path_bytes.h"

#include "base/utf8.h"

namespace native_runtime::file_search {

std::vector<std::uint8_t> encode_utf16le_bytes(std::string_view text) {
  const auto units = base::utf8_to_utf16(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace native_runtime::file_search
