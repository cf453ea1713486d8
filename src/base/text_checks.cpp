/*
 * Scans text for unwanted characters and writes it out in escaped form. The checks compare raw
 * bytes and stop at the first one that decides the answer, while append_escaped decodes scalars
 * and judges them by value. Empty text holds no control, counts as printable and appends nothing.
 */
#include "base/text_checks.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace base {

bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_ascii_control(byte)) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; U+00A0 (C2 A0) has the same lead byte but
    // passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool holds_c0_control(std::string_view bytes) {
  // As signed values, bytes from 0x80 up would be negative and pass for controls.
  for (const unsigned char c : bytes)
    if (c < 0x20) return true;
  return false;
}

bool is_printable_ascii_or_tab(std::string_view text) {
  for (const unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (!is_control_character(c)) {
          append_utf8(out, c);
          break;
        }
        out += "\\u{";
        if (c >= 0x10) out += hex_digit(c >> 4);
        out += hex_digit(c);
        out += '}';
    }
  }
}

}  // namespace base
