/*
 * Converts between UTF-8, scalar values and UTF-16, with sequence_length as the one judge of what
 * is well formed. The validity check, the lossy copy, the decoder and the path conversion all call
 * it and differ in what they do with an invalid part: refuse it, replace it or carry its bytes
 * along. decode_utf16 likewise serves both conversions back to UTF-8 and leaves lone surrogates to
 * the caller's function. An index passed in must lie inside the text, since the first byte is read
 * without a bounds check.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/text_checks.h"

namespace base {
namespace {

// Length of the valid sequence starting at text[i], or 0 when it is invalid.
// When invalid, `bad` is set to the length of the maximal invalid subpart.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto n = text.size();
  const auto b0 = static_cast<unsigned char>(text[i]);
  // A bad first byte counts as one, so a caller that skips by bad always moves on.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms and F5 upward would exceed U+10FFFF, so they end in
  // the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed second byte shuts out overlong forms (E0 below A0, F0 below 90), surrogates (ED
    // above 9F) and values beyond U+10FFFF (F4 above 8F).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return 0;
    const auto b = static_cast<unsigned char>(text[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Counts the lead and the continuation bytes accepted so far: F0 9F 41 fails at k = 2 with bad
    // = 2, so the 41 is read afresh.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // Eight clear top bits mean eight ASCII bytes. The mask is the same for each byte, so byte
      // order does not matter, and memcpy allows any alignment.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const auto len = sequence_length(bytes, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Surrogates are not refused: they get a three-byte form here, which path_from_utf16 relies
    // on.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t next_code_point(std::string_view text, std::size_t& i) {
  std::size_t bad = 0;
  const auto len = sequence_length(text, i, bad);
  if (len == 0) {
    // Skips the whole invalid part for one U+FFFD: E2 82 41 moves i by two, to the 41.
    i += bad;
    return 0xFFFD;
  }
  const auto b0 = static_cast<unsigned char>(text[i]);
  char32_t c;
  if (len == 1) {
    c = b0;
  } else if (len == 2) {
    c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
  } else if (len == 3) {
    c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
        (static_cast<unsigned char>(text[i + 2]) & 0x3F);
  } else {
    c = ((b0 & 0x07) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
        ((static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) |
        (static_cast<unsigned char>(text[i + 3]) & 0x3F);
  }
  i += len;
  return c;
}

namespace {

void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 leaves v = 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
    // give DE00.
    const char32_t v = c - 0x10000;
    out += static_cast<char16_t>(0xD800 + (v >> 10));
    out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// Pairs become their scalar; each unpaired surrogate goes to `lone`.
template <class Lone>
std::string decode_utf16(std::u16string_view units, Lone lone) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The reverse sum: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half is then
      // skipped so that it is not taken for a lone surrogate.
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      lone(out, static_cast<char16_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) append_utf16(out, next_code_point(text, i));
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  return decode_utf16(units, [](std::string& out, char16_t) { append_utf8(out, 0xFFFD); });
}

std::u16string path_to_utf16(std::string_view path) {
  std::u16string out;
  out.reserve(path.size());
  std::size_t i = 0, bad = 0;
  while (i < path.size()) {
    if (sequence_length(path, i, bad) == 0) {
      // Carries one byte at a time, not the whole invalid part: a final E2 82 becomes DCE2 DC82,
      // the 82 failing by itself in the next round. Bytes below 0x80 are valid, so the units stay
      // within DC80 to DCFF.
      out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(path[i]));
      ++i;
    } else {
      append_utf16(out, next_code_point(path, i));
    }
  }
  return out;
}

std::string path_from_utf16(std::u16string_view units) {
  return decode_utf16(units, [](std::string& out, char16_t unit) {
    // path_to_utf16 makes no units from DC00 to DC7F, so those stay surrogates and do not turn
    // into ASCII bytes.
    if (unit >= 0xDC80 && unit <= 0xDCFF)
      out += static_cast<char>(unit - 0xDC00);
    else
      append_utf8(out, unit);  // any other unpaired surrogate: its three-byte form
  });
}

bool holds_unsafe_name_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_code_point(name, i);
    if (is_control_character(c)) return true;
    // An invalid part decodes to U+FFFD, which lies in neither range, so it does not count against
    // the name.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  }
  return false;
}

}  // namespace base
