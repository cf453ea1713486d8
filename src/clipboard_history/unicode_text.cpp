/*
 * Lower-cases, trims and cuts UTF-8 text by code point rather than by byte. The trimming and
 * cutting functions return views into their argument, so the caller's text must outlive the
 * result.
 */
#include "clipboard_history/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace clipboard_history {

std::string lower_case(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // under Turkish settings.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0; }

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_white_space(base::next_code_point(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Step back to the start of the last scalar value.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    // U+3000 is the three bytes E3 80 80, so `start` has moved back two bytes more. If decoding
    // from there does not end exactly at `end`, the tail is malformed and stays.
    std::size_t next = start;
    if (!is_white_space(base::next_code_point(utf8, next)) || next != end) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  std::size_t index = 0;
  // Stops early when the text has fewer than `count` characters and then returns all of it.
  for (std::size_t taken = 0; taken < count && index < utf8.size(); ++taken) (void)base::next_code_point(utf8, index);
  return utf8.substr(0, index);
}

}  // namespace clipboard_history
