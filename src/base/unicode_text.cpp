/*
 * Lower-cases by way of ICU's UTF-16 strings, and counts and cuts by stepping next_code_point, so
 * a cut does not split a valid sequence.
 */
#include "base/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace base {

std::string unicode_lower(std::string_view utf8) {
  // ICU takes the length as int32_t, so the text must be shorter than 2 GiB.
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_unicode_blank(std::string_view utf8) { return trim_unicode(utf8).empty(); }

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t index = 0; index < utf8.size(); ++count) (void)next_code_point(utf8, index);
  return count;
}

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  std::size_t index = 0;
  // A count beyond the end returns the whole text.
  for (std::size_t taken = 0; taken < count && index < utf8.size(); ++taken) (void)next_code_point(utf8, index);
  return utf8.substr(0, index);
}

}  // namespace base
