/*
 * Reads JSON text through one cursor that moves forward over the text and builds values only when
 * asked. A caller looks at the next value with peek(), then takes it with the matching take_
 * method, or walks a container by begin, next and finish calls, reading or skipping each element
 * in between. The cursor, the stack of open containers and the remaining depth are shared by these
 * methods, so the calls must nest as the text does. Failures come back as results carrying a text
 * and, unless positions are omitted, the line and column where reading stopped. The DOM builders,
 * the skipper and the variant reader at the end are made of the same steps.
 */
#include "payload/text_source.h"

#include <bit>
#include <charconv>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "payload/plain_bytes.h"
#include "payload/value_source.h"

namespace payload {
namespace {

// Also used where input ends inside a keyword, after an exponent letter, or after a comma in a
// list or object; the list and object texts serve for an end met before a separator, colon or
// closing bracket.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// The same four characters that skip_ws() accepts, and the two must stay alike. take_small_uint()
// needs its own test because it looks ahead without moving index_.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of string bytes that need no attention (no quote,
// backslash or control character) from `at`, sixteen bytes at a time; tells
// whether any byte of the run is beyond ASCII.
std::size_t plain_run_end(std::string_view text, std::size_t at, bool& beyond_ascii) {
  // `beyond_ascii` is only ever raised here, not cleared, so the caller sets it to false before
  // each run.
  const char* data = text.data();
  const std::size_t size = text.size();
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  unsigned high = 0;
  for (; at + 16 <= size; at += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // The unsigned minimum of a byte and 0x1F equals the byte exactly when it is 0x1F or less,
    // which marks control characters without a signed compare that would also catch bytes from
    // 0x80 up.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, last_control), c);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, backslash)), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special));
    // The mask takes the top bit of each byte, which is set just for bytes beyond ASCII.
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(c));
    if (stops) {
      const int stop = std::countr_zero(stops);
      // Bytes after the stop are not part of the run and must not raise the flag. With the first
      // special byte at position 3 the mask is 0b111, so only bytes 0 to 2 count.
      high |= highs & ((1u << stop) - 1);
      beyond_ascii = beyond_ascii || high != 0;
      return at + static_cast<std::size_t>(stop);
    }
    high |= highs;
  }
  beyond_ascii = beyond_ascii || high != 0;
#endif
  // Finishes the last bytes, fewer than sixteen, after the vector loop, or does the whole run
  // where SSE2 is not available.
  for (; at < size; ++at) {
    const auto c = static_cast<unsigned char>(data[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    beyond_ascii = beyond_ascii || c >= 0x80;
  }
  return at;
}

// Gives -1 for anything that is not a hex digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReadError TextSource::error_at(std::size_t index, std::string_view text) const {
  // Marked as positioned although no place is written, so that a later fix() does not add one.
  if (!positions_) return ReadError{std::string(text), true};
  if (index > text_.size()) index = text_.size();
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  std::string out(text);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(index - start_of_line);
  return ReadError{std::move(out), true};
}

// For a byte that was looked at but not consumed: the position counts it as read, so a bad first
// byte is at column 1. At the end of the text there is no such byte and the index stays at the
// size.
ReadError TextSource::peek_error(std::string_view text) const {
  return error_at(std::min(text_.size(), index_ + 1), text);
}

// For failures noticed after the offending byte was consumed. Mixing this up with peek_error()
// shifts the reported column by one.
ReadError TextSource::here_error(std::string_view text) const { return error_at(index_, text); }

ReadError TextSource::error(std::string text) const { return here_error(text); }

// The position nearest to the failure wins: an error that already has one passes through unchanged
// while outer readers hand it on.
ReadError TextSource::fix(ReadError error) const {
  if (error.positioned) return error;
  return here_error(error.text);
}


// Decides by the first byte alone and consumes only white space. A 't' therefore says Bool even
// for "txt"; the matching take_ method finds the wrong spelling.
ReadResult<Kind> TextSource::peek() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  switch (text_[index_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-': return Kind::Number;
    default:
      if (is_digit(text_[index_])) return Kind::Number;
      return std::unexpected(peek_error(kExpectedValue));
  }
}

// The caller has already stepped over the first letter. Each byte is consumed before it is
// compared, so the column includes the wrong one: "nulx" fails at column 4.
ReadResult<void> TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(here_error(kEofValue));
    const char c = text_[index_++];
    if (c != expected) return std::unexpected(here_error(kExpectedIdent));
  }
  return {};
}

// Scalars are consumed first, so the position lies behind them and a malformed one reports its own
// error. Arrays and objects are only named, with the cursor left on the opening bracket, so for
// "[1]" the column is 0.
ReadError TextSource::invalid_type(std::string_view expected) {
  if (!skip_ws()) return peek_error(kExpectedValue);
  const char c = text_[index_];
  std::string unexpected;
  if (c == 'n') {
    ++index_;
    if (auto r = parse_ident("ull"); !r) return r.error();
    unexpected = messages::kNull;
  } else if (c == 't') {
    ++index_;
    if (auto r = parse_ident("rue"); !r) return r.error();
    unexpected = messages::describe_bool(true);
  } else if (c == 'f') {
    ++index_;
    if (auto r = parse_ident("alse"); !r) return r.error();
    unexpected = messages::describe_bool(false);
  } else if (c == '-' || is_digit(c)) {
    auto n = parse_number();
    if (!n) return n.error();
    unexpected = messages::describe_number(*n);
  } else if (c == '"') {
    // Only the quoted prefix is described; the rest is checked, not copied.
    std::string s;
    if (auto r = parse_string_into(&s, messages::kQuotedValueBytes + 4); !r) return r.error();
    unexpected = messages::describe_string(s);
  } else if (c == '[') {
    unexpected = messages::kSequence;
  } else if (c == '{') {
    unexpected = messages::kMap;
  } else {
    return peek_error(kExpectedValue);
  }
  return here_error(messages::invalid_type(unexpected, expected));
}

ReadResult<void> TextSource::take_null() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  // The first letter is stepped over without a test, so the caller must know from peek() that the
  // value starts with 'n'.
  ++index_;
  return parse_ident("ull");
}

ReadResult<bool> TextSource::take_bool() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  if (text_[index_] == 't') {
    ++index_;
    if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  // Whatever is not 't' is taken to be the 'f' of "false"; this relies on peek() having answered
  // Bool.
  ++index_;
  if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
  return false;
}

ReadResult<Number> TextSource::take_number() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  return parse_number();
}

// Needs the cursor on a byte of the text, as it reads that byte without a bounds check. The
// grammar is checked by hand while the integer part is summed up; only fractions, exponents and
// integers too wide for 64 bits go on to the floating-point conversion.
ReadResult<Number> TextSource::parse_number() {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= text_.size()) {
    return std::unexpected(here_error(kInvalidNumber));
  }
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone before a fraction or exponent, so "0.5" goes on and "01"
    // fails.
    if (index_ < text_.size() && is_digit(text_[index_])) return std::unexpected(peek_error(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      if (!overflow) {
        // Tests for overflow before multiplying. With 1844674407370955161 so far, a digit 5 still
        // fits and gives UINT64_MAX, while a 6 sets the flag. Later digits are still consumed but
        // no longer summed.
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++index_;
    }
  } else {
    return std::unexpected(here_error(kInvalidNumber));
  }
  // An integer that overflowed is not an error; it is read again as a float.
  bool is_float = overflow;
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    if (index_ >= text_.size() || !is_digit(text_[index_])) return std::unexpected(peek_error(kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    is_float = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    // Input that stops right after the exponent letter or its sign counts as cut off, while a
    // wrong character there is an invalid number.
    if (index_ >= text_.size()) return std::unexpected(here_error(kEofValue));
    const char c = text_[index_++];
    if (!is_digit(c)) return std::unexpected(here_error(kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    is_float = true;
  }
  Number n;
  if (!is_float) {
    if (!negative) {
      n.tag = Number::Tag::Unsigned;
      n.u = significand;
      return n;
    }
    // An integer cannot hold negative zero, so "-0" becomes the float -0.0 to keep its sign.
    if (significand == 0) {
      n.tag = Number::Tag::Float;
      n.f = -0.0;
      return n;
    }
    // The limit is 2^63, the magnitude of INT64_MIN. Subtracting from zero in unsigned arithmetic
    // wraps to the right bit pattern, where negating a signed value would overflow for that one
    // number. Anything larger, such as -9223372036854775809, falls through to the float
    // conversion.
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.tag = Number::Tag::Signed;
      n.i = static_cast<std::int64_t>(0 - significand);
      return n;
    }
  }
  double value = 0;
  const char* begin = text_.data() + start;
  const char* end = text_.data() + index_;
  // Converts from the saved start, so the minus sign is included and the sum built above is not
  // used.
  auto result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    bool tiny = false;
    for (const char* p = begin; p < end; ++p) {
      if (*p == 'e' || *p == 'E') {
        // The scan above accepted an exponent letter only with at least one more byte behind it,
        // so p[1] is still part of the number.
        tiny = p[1] == '-';
        break;
      }
    }
    if (!tiny) return std::unexpected(here_error(kNumberOutOfRange));
    value = negative ? -0.0 : 0.0;
  } else if (!std::isfinite(value)) {
    return std::unexpected(here_error(kNumberOutOfRange));
  }
  n.tag = Number::Tag::Float;
  n.f = value;
  return n;
}

// Works on local indexes and moves index_ only on success, so after false the caller can read the
// same element by the general road.
bool TextSource::take_small_uint(std::uint8_t& out) {
  std::size_t i = index_;
  while (i < text_.size() && is_ws(text_[i])) ++i;
  std::size_t j = i;
  unsigned value = 0;
  // Reads up to four digits though three are the most allowed: the fourth shows that the number is
  // too long, and the sum stays at 9999 or less.
  while (j < text_.size() && is_digit(text_[j]) && j - i < 4) {
    value = value * 10 + static_cast<unsigned>(text_[j] - '0');
    ++j;
  }
  const std::size_t digits = j - i;
  if (digits == 0 || digits > 3 || value > 255) return false;
  // Refused rather than reported: "007" is left for parse_number(), which gives the proper error.
  if (digits > 1 && text_[i] == '0') return false;
  if (j < text_.size()) {
    const char c = text_[j];
    // A fraction or exponent makes this more than a plain integer. For "12.5" the digits alone
    // would pass as 12 and leave ".5" behind.
    if (is_digit(c) || c == '.' || c == 'e' || c == 'E') return false;
  }
  out = static_cast<std::uint8_t>(value);
  index_ = j;
  return true;
}

bool TextSource::take_plain_bytes(std::vector<std::uint8_t>& out) {
  // Entering the array must not reach the depth limit, which the element road reports.
  if (remaining_depth_ <= 1 || index_ >= text_.size() || text_[index_] != '[') return false;
  // The array is consumed in one go, so no frame is pushed and the depth stays as it was.
  const auto end = read_plain_array(text_, index_, &out);
  if (!end) {
    // Drops whatever was stored before the array was refused, so the element-by-element reading
    // starts from an empty vector.
    out.clear();
    return false;
  }
  index_ = *end;
  return true;
}

// Called from skip() with the cursor already on '['. Near the depth limit it declines, so that
// array_begin() reports the limit just as it would for any other array.
bool TextSource::skip_plain_bytes() {
  if (remaining_depth_ <= 1) return false;
  const auto end = read_plain_array(text_, index_, nullptr);
  if (!end) return false;
  index_ = *end;
  return true;
}

ReadResult<std::string> TextSource::take_string() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  std::string out;
  if (auto r = parse_string_into(&out); !r) return std::unexpected(r.error());
  return out;
}

// Steps over the opening quote untested, so the cursor must be on it. The loop alternates between
// a run of ordinary bytes and one byte that ends the run: the closing quote, an escape or a
// forbidden control character.
ReadResult<void> TextSource::parse_string_into(std::string* out, std::size_t keep) {
  ++index_;  // opening quote
  if (out) out->clear();
  while (true) {
    // Once enough is kept, the output is dropped but the loop goes on to the closing quote, so the
    // rest is still checked and the cursor ends in the same place.
    if (out && out->size() >= keep) out = nullptr;
    const std::size_t run = index_;
    bool beyond_ascii = false;
    index_ = plain_run_end(text_, index_, beyond_ascii);
    if (index_ > run) {
      const auto chunk = text_.substr(run, index_ - run);
      // Checking run by run is enough: a run ends at an ASCII byte or at the end of the text, and
      // an ASCII byte never lies inside a UTF-8 sequence. Pure ASCII runs skip the check.
      if (beyond_ascii && !base::is_valid_utf8(chunk)) return std::unexpected(here_error(kInvalidUnicode));
      if (out) out->append(chunk.substr(0, keep - out->size()));
    }
    if (index_ >= text_.size()) return std::unexpected(here_error(kEofString));
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    // The run stops only at a quote, a backslash or a control character, so what is left here is
    // the last of these. It is consumed first to be counted in the column.
    if (c != '\\') {
      ++index_;
      return std::unexpected(here_error(kControlCharacter));
    }
    ++index_;
    if (index_ >= text_.size()) return std::unexpected(here_error(kEofString));
    const char e = text_[index_++];
    switch (e) {
      case '"': if (out) *out += '"'; break;
      case '\\': if (out) *out += '\\'; break;
      case '/': if (out) *out += '/'; break;
      case 'b': if (out) *out += '\b'; break;
      case 'f': if (out) *out += '\f'; break;
      case 'n': if (out) *out += '\n'; break;
      case 'r': if (out) *out += '\r'; break;
      case 't': if (out) *out += '\t'; break;
      case 'u': {
        const auto read_hex = [&]() -> ReadResult<unsigned> {
          if (index_ + 4 > text_.size()) {
            // Too few bytes remain for four digits, so the cursor goes to the end and the error is
            // placed there.
            index_ = text_.size();
            return std::unexpected(here_error(kEofString));
          }
          unsigned value = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[index_++]);
            if (h < 0) return std::unexpected(here_error(kInvalidEscape));
            value = value * 16 + static_cast<unsigned>(h);
          }
          return value;
        };
        auto n = read_hex();
        if (!n) return std::unexpected(n.error());
        // A low surrogate may only come second in a pair, so one that comes first is refused.
        if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(here_error(kLoneSurrogate));
        if (*n < 0xD800 || *n > 0xDBFF) {
          if (out) base::append_utf8(*out, static_cast<char32_t>(*n));
          break;
        }
        // A high surrogate means nothing by itself; the next two bytes must be a backslash and 'u'
        // to start its other half.
        if (index_ >= text_.size()) return std::unexpected(here_error(kEofString));
        if (text_[index_] != '\\') {
          ++index_;
          return std::unexpected(here_error(kUnexpectedEndOfHex));
        }
        ++index_;
        if (index_ >= text_.size()) return std::unexpected(here_error(kEofString));
        if (text_[index_] != 'u') {
          ++index_;
          return std::unexpected(here_error(kUnexpectedEndOfHex));
        }
        ++index_;
        auto n2 = read_hex();
        if (!n2) return std::unexpected(n2.error());
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(here_error(kLoneSurrogate));
        const char32_t cp = 0x10000 + ((*n - 0xD800) << 10) + (*n2 - 0xDC00);
        if (out) base::append_utf8(*out, cp);
        break;
      }
      default:
        return std::unexpected(here_error(kInvalidEscape));
    }
  }
}

// Steps over the opening bracket without testing which one it is. The count starts at kDepthLimit,
// 128, and fails on reaching zero, so 127 containers may be open at once and the 128th is refused.
// This also bounds the recursion of skip() and take_any_inner().
ReadResult<void> TextSource::enter() {
  ++index_;
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(kRecursionLimit));
  return {};
}

ReadResult<void> TextSource::array_begin() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  if (auto r = enter(); !r) return r;
  frames_.push_back(Frame{});
  return {};
}

// Must be called between array_begin() and array_finish(), since it uses the top frame. The
// closing bracket is left in place for array_finish().
ReadResult<bool> TextSource::array_next() {
  auto& frame = frames_.back();
  if (!skip_ws()) return std::unexpected(peek_error(kEofList));
  const char c = text_[index_];
  if (c == ']') return false;
  // No comma is due before the first element. In "[,1]" this answers true, and the element's own
  // reader then fails on the comma with "expected value".
  if (frame.first) {
    frame.first = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error(kExpectedListCommaOrEnd));
  ++index_;
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  if (text_[index_] == ']') return std::unexpected(peek_error(kTrailingComma));
  return true;
}

ReadResult<void> TextSource::array_finish() {
  // Frame and depth are given back before the bracket is checked. A failed finish must therefore
  // not be followed by array_after_error(), which would give back those of the enclosing
  // container.
  frames_.pop_back();
  leave();
  if (!skip_ws()) return std::unexpected(peek_error(kEofList));
  const char c = text_[index_];
  if (c == ']') {
    ++index_;
    return {};
  }
  // Reached when the reader stopped before the last element: taking two elements of "[1,2,3]" and
  // finishing fails with trailing characters at the 3.
  if (c == ',') {
    ++index_;
    if (skip_ws() && text_[index_] == ']') return std::unexpected(peek_error(kTrailingComma));
    return std::unexpected(peek_error(kTrailingCharacters));
  }
  return std::unexpected(peek_error(kExpectedListCommaOrEnd));
}

// Used in place of array_finish() when an element failed. It reports nothing, so the first failure
// stands, and it takes the closing bracket only if the cursor happens to be on it.
void TextSource::array_after_error() {
  if (!frames_.empty()) frames_.pop_back();
  leave();
  if (skip_ws() && text_[index_] == ']') ++index_;
}

ReadResult<void> TextSource::object_begin() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  if (auto r = enter(); !r) return r;
  frames_.push_back(Frame{});
  return {};
}

// Stores the key in key_, which the next key overwrites, including keys of objects nested in this
// member's value. Callers that need the name afterwards copy it before reading or skipping the
// value.
ReadResult<bool> TextSource::object_next_key() {
  auto& frame = frames_.back();
  if (!skip_ws()) return std::unexpected(peek_error(kEofObject));
  char c = text_[index_];
  if (c == '}') return false;
  if (frame.first) {
    frame.first = false;
  } else {
    if (c != ',') return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
    ++index_;
    if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
    c = text_[index_];
  }
  if (c == '"') {
    if (auto r = parse_string_into(&key_); !r) return std::unexpected(r.error());
    return true;
  }
  // A closing brace gets this far only after a comma, because one met earlier has already answered
  // false.
  if (c == '}') return std::unexpected(peek_error(kTrailingComma));
  return std::unexpected(peek_error(kKeyMustBeString));
}

ReadResult<void> TextSource::object_value() {
  if (!skip_ws()) return std::unexpected(peek_error(kEofObject));
  if (text_[index_] != ':') return std::unexpected(peek_error(kExpectedColon));
  ++index_;
  return {};
}

// As with array_finish(), the frame and depth are returned before the check, so
// object_after_error() is an alternative to this call and not a follow-up. Any member still
// unread, comma included, counts as trailing characters.
ReadResult<void> TextSource::object_finish() {
  frames_.pop_back();
  leave();
  if (!skip_ws()) return std::unexpected(peek_error(kEofObject));
  if (text_[index_] == '}') {
    ++index_;
    return {};
  }
  return std::unexpected(peek_error(kTrailingCharacters));
}

void TextSource::object_after_error() {
  if (!frames_.empty()) frames_.pop_back();
  leave();
  if (skip_ws() && text_[index_] == '}') ++index_;
}

// Follows the same steps as real reading but keeps no values, so a skipped value fails where a
// taken one would: 1e400 is out of range here too.
ReadResult<void> TextSource::skip() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      return take_null();
    case Kind::Bool: {
      auto r = take_bool();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::Number: {
      auto r = take_number();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::String: {
      if (auto r = parse_string_into(nullptr); !r) return r;
      return {};
    }
    case Kind::Array: {
      // Byte arrays can be long, so the whole-array road is tried first; when it declines, the
      // cursor is still on '[' and the general loop starts over.
      if (skip_plain_bytes()) return {};
      if (auto r = array_begin(); !r) return r;
      while (true) {
        auto more = array_next();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto r = skip(); !r) return r;
      }
      return array_finish();
    }
    case Kind::Object: {
      if (auto r = object_begin(); !r) return r;
      while (true) {
        auto more = object_next_key();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto r = object_value(); !r) return r;
        if (auto r = skip(); !r) return r;
      }
      return object_finish();
    }
  }
  return {};
}

ReadResult<Json> TextSource::take_any() { return take_any_inner(); }

ReadResult<Json> TextSource::take_any_inner() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: {
      if (auto r = take_null(); !r) return std::unexpected(r.error());
      return Json(nullptr);
    }
    case Kind::Bool: {
      auto r = take_bool();
      if (!r) return std::unexpected(r.error());
      return Json(*r);
    }
    case Kind::Number: {
      auto r = take_number();
      if (!r) return std::unexpected(r.error());
      // The tag is carried into the DOM value, so an integer stays signed or unsigned instead of
      // becoming a float.
      switch (r->tag) {
        case Number::Tag::Unsigned: return Json(r->u);
        case Number::Tag::Signed: return Json(r->i);
        case Number::Tag::Float: return Json(r->f);
      }
      return Json();
    }
    case Kind::String: {
      auto r = take_string();
      if (!r) return std::unexpected(r.error());
      return Json(std::move(*r));
    }
    case Kind::Array: {
      if (auto r = array_begin(); !r) return std::unexpected(r.error());
      Json array = Json::array();
      while (true) {
        auto more = array_next();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto element = take_any_inner();
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      if (auto r = array_finish(); !r) return std::unexpected(r.error());
      return array;
    }
    case Kind::Object: {
      if (auto r = object_begin(); !r) return std::unexpected(r.error());
      Json object = Json::object();
      while (true) {
        auto more = object_next_key();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // Copied because reading the value may overwrite key_ when it holds an object.
        std::string name = key_;
        if (auto r = object_value(); !r) return std::unexpected(r.error());
        auto value = take_any_inner();
        if (!value) return value;
        // Assigning through the index replaces an earlier member of that name, so {"a":1,"a":2}
        // yields only a = 2.
        object[std::move(name)] = std::move(*value);
      }
      if (auto r = object_finish(); !r) return std::unexpected(r.error());
      return object;
    }
  }
  return Json();
}

// Keeps a list instead of a DOM object, so {"a":1,"a":2} gives two members. Only this level is
// kept that way; inside the values the last duplicate wins. The caller must have seen the opening
// brace.
ReadResult<std::vector<std::pair<std::string, Json>>> TextSource::take_object_members() {
  std::vector<std::pair<std::string, Json>> members;
  if (auto r = object_begin(); !r) return std::unexpected(r.error());
  while (true) {
    auto more = object_next_key();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::string name = key_;
    if (auto r = object_value(); !r) return std::unexpected(r.error());
    auto value = take_any_inner();
    if (!value) return std::unexpected(value.error());
    members.emplace_back(std::move(name), std::move(*value));
  }
  if (auto r = object_finish(); !r) return std::unexpected(r.error());
  return members;
}

ReadResult<void> TextSource::end() {
  if (skip_ws()) return std::unexpected(peek_error(kTrailingCharacters));
  return {};
}

ReadResult<Json> parse_json_value(std::string_view text) {
  TextSource source(text);
  auto value = source.take_any();
  if (!value) return value;
  if (auto r = source.end(); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace payload

namespace payload {
namespace {
// Answers names.size() when the name is not found, so callers compare with the size before using
// the index.
std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}
}  // namespace

ReadResult<std::size_t> TextSource::take_unit_variant(std::span<const std::string_view> variants) {
  if (!skip_ws()) return std::unexpected(peek_error(kEofValue));
  const char c = text_[index_];
  if (c == '"') {
    std::string name;
    if (auto r = parse_string_into(&name); !r) return std::unexpected(r.error());
    const auto index = find_name(variants, name);
    if (index == variants.size()) return std::unexpected(here_error(messages::unknown_variant(name, variants)));
    return index;
  }
  if (c != '{') return std::unexpected(invalid_type("string or map"));
  // The whole object first, then the same checks in the same order as the
  // value reader: one key, a known name, a null value.
  auto members = take_object_members();
  if (!members) return std::unexpected(members.error());
  // Counts members with duplicates kept, so naming the same variant twice is refused as well. The
  // object is consumed by now, which places this and the following errors behind its closing
  // brace.
  if (members->size() != 1)
    return std::unexpected(here_error(messages::invalid_value(messages::kMap, "map with a single key")));
  const auto& [name, value] = members->front();
  const auto index = find_name(variants, name);
  if (index == variants.size()) return std::unexpected(here_error(messages::unknown_variant(name, variants)));
  // The name is checked before the value, so an unknown variant with a non-null value is reported
  // as unknown.
  if (!value.is_null()) return std::unexpected(here_error(messages::invalid_type(describe_value(value), "unit")));
  return index;
}

}  // namespace payload
