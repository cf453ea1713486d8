#include "pinyin/matcher.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "pinyin/tables.h"

namespace native::pinyin {
namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  return table;
}();

unsigned char fold(char c) { return kFold[static_cast<unsigned char>(c)]; }
bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A lead byte of the three-byte forms that hold the common Han blocks.
constexpr bool may_begin_han(unsigned char b) { return b >= 0xE4 && b <= 0xE9; }

constexpr std::array<std::uint32_t, 256> kSummaryBit = [] {
  std::array<std::uint32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned folded = b >= 'A' && b <= 'Z' ? b + 32 : b;
    table[b] = (1u << (folded % 31)) | (may_begin_han(static_cast<unsigned char>(b)) ? kSummaryHan : 0);
  }
  return table;
}();

// The grams' bits. Pairs take two six-bit buckets of a spread key; the pinyin word
// holds three groups: a Han character beside a Han character (16 bits),
// beside an ASCII letter or digit on either side (8 bits), and alone (8 bits).
std::uint64_t spread(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
unsigned bucket(std::uint64_t key, unsigned bits) { return static_cast<unsigned>(spread(key) >> (64 - bits)); }

// Two bits a pair, of two unrelated hashes, so that two pairs seldom share
// both.
std::uint64_t pair_bit(unsigned char a, unsigned char b) {
  const std::uint64_t key = (a << 8) | b;
  const std::uint64_t other = (key ^ 0x5BD1E995u) * 0xC2B2AE3D27D4EB4Full;
  return (std::uint64_t{1} << bucket(key, 6)) | (std::uint64_t{1} << ((other ^ (other >> 29)) >> 58));
}
std::uint32_t han_pair_bit(unsigned char a, unsigned char b) { return 1u << bucket((a << 8) | b, 4); }
std::uint32_t han_ascii_bit(unsigned char a, unsigned char b) {
  return 1u << (16 + bucket(0x10000 | (a << 8) | b, 3));
}
std::uint32_t ascii_han_bit(unsigned char a, unsigned char b) {
  return 1u << (16 + bucket(0x20000 | (a << 8) | b, 3));
}
std::uint32_t alone_bit(unsigned char a) { return 1u << (24 + bucket(0x30000 | a, 3)); }

bool is_alnum(unsigned char c) { return is_lower_letter(c) || is_digit(c); }

template <class Each>
void each_letter(std::uint32_t letters, Each&& each) {
  while (letters != 0) {
    each(static_cast<unsigned char>('a' + __builtin_ctz(letters)));
    letters &= letters - 1;
  }
}

// The pinyin word of a text: a match through pinyin runs over characters
// that each consume a prefix of a reading (Han) or one byte (ASCII), so its
// first two characters, or its only one, leave one of these bits.
std::uint32_t pinyin_grams(std::string_view text) {
  enum class Kind { None, Ascii, Han } previous = Kind::None;
  std::uint32_t previous_initials = 0;
  unsigned char previous_byte = 0;
  std::uint32_t out = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      const unsigned char folded = fold(static_cast<char>(byte));
      if (!is_alnum(folded)) {
        previous = Kind::None;
        continue;
      }
      if (previous == Kind::Han) each_letter(previous_initials, [&](unsigned char a) { out |= han_ascii_bit(a, folded); });
      previous = Kind::Ascii;
      previous_byte = folded;
      continue;
    }
    const char32_t c = base::next_code_point(text, at);
    const std::uint32_t initials = is_han(c) ? initials_word(c) : 0;
    if (initials == 0) {
      previous = Kind::None;
      continue;
    }
    each_letter(initials, [&](unsigned char b) {
      out |= alone_bit(b);
      if (previous == Kind::Han) each_letter(previous_initials, [&](unsigned char a) { out |= han_pair_bit(a, b); });
      if (previous == Kind::Ascii) out |= ascii_han_bit(previous_byte, b);
    });
    previous = Kind::Han;
    previous_initials = initials;
  }
  return out;
}

}  // namespace

std::uint32_t text_summary(std::string_view text) {
  std::uint32_t summary = 0;
  for (const char c : text) summary |= kSummaryBit[static_cast<unsigned char>(c)];
  return summary;
}

TextGrams text_grams(std::string_view text) {
  TextGrams grams;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char folded = kFold[byte];
    grams.bytes |= kSummaryBit[byte];
    if (i > 0) grams.pairs |= pair_bit(previous, folded);
    previous = folded;
  }
  if (grams.bytes & kSummaryHan) grams.pinyin = pinyin_grams(text);
  return grams;
}

Matcher::Matcher(std::string_view pattern) : length_(pattern.size()) {
  for (std::size_t i = 0; i < length_; ++i) pattern_[i] = static_cast<char>(fold(pattern[i]));
  // The byte bits only: the Han bit is no condition of a plain match.
  summary_needs_ = text_summary(std::string_view(pattern_.data(), length_)) & ~kSummaryHan;
  needs_.bytes = summary_needs_;
  for (std::size_t j = 1; j < length_; ++j)
    needs_.pairs |= pair_bit(static_cast<unsigned char>(pattern_[j - 1]), static_cast<unsigned char>(pattern_[j]));

  if (length_ < kMinStageBytes || length_ > kMaxStageBytes) return;
  bool letter = false;
  for (std::size_t i = 0; i < length_; ++i) {
    const auto c = static_cast<unsigned char>(pattern_[i]);
    if (!is_lower_letter(c) && !is_digit(c)) return;
    letter = letter || is_lower_letter(c);
  }
  if (!letter) return;
  stage_length_ = length_;
  first_byte_ = static_cast<unsigned char>(pattern_[0]);
  first_letter_bit_ = is_lower_letter(first_byte_) ? 1u << (first_byte_ - 'a') : 0;
  for (std::size_t j = 0; j < length_; ++j) masks_[static_cast<unsigned char>(pattern_[j])] |= std::uint64_t{1} << j;
  needs_.pinyin = pinyin_needs();
}

// Whether the first `length` pattern bytes are a prefix of some reading (a
// reading's v takes a u too).
bool Matcher::reading_prefix(std::size_t length) const {
  for (const std::string_view syllable : syllables()) {
    if (syllable.size() < length) continue;
    std::size_t i = 0;
    while (i < length && (pattern_[i] == syllable[i] || (syllable[i] == 'v' && pattern_[i] == 'u'))) ++i;
    if (i == length) return true;
  }
  return false;
}

// The bits of which a text's pinyin word must hold one for a match through
// pinyin. The match's first character consumes p[0, j): a Han character
// whose initial is p[0] and a reading starts with p[0, j), or one ASCII byte
// (j = 1); the next one begins at p[j], with an initial when it is Han. A
// match whose first characters are all ASCII meets its first Han character
// just after an ASCII byte.
std::uint32_t Matcher::pinyin_needs() const {
  std::array<bool, 128> begins_reading{};
  std::size_t longest = 0;
  for (const std::string_view syllable : syllables()) {
    begins_reading[static_cast<unsigned char>(syllable[0])] = true;
    longest = std::max(longest, syllable.size());
  }
  const auto p = [&](std::size_t i) { return static_cast<unsigned char>(pattern_[i]); };
  std::uint32_t any = 0;
  if (is_lower_letter(p(0))) {
    if (reading_prefix(length_)) any |= alone_bit(p(0));
    for (std::size_t j = 1; j < length_ && j <= longest; ++j) {
      if (!reading_prefix(j)) continue;
      if (begins_reading[p(j)]) any |= han_pair_bit(p(0), p(j));
      any |= han_ascii_bit(p(0), p(j));
    }
  }
  for (std::size_t k = 0; k + 1 < length_; ++k)
    if (begins_reading[p(k + 1)]) any |= ascii_han_bit(p(k), p(k + 1));
  return any;
}

namespace {

#if defined(__SSE2__)
std::uint64_t load_u64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

std::uint32_t load_u32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// The first `n` (below 16) bytes at `p` in a register, zeros after, read
// with loads that stay inside them: a copy through memory would stall the
// load that follows it.
__m128i load_short(const char* p, std::size_t n) {
  std::uint64_t low = 0, high = 0;
  if (n >= 8) {
    low = load_u64(p);
    if (n > 8) high = load_u64(p + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    low = load_u32(p);
    if (n > 4) low |= std::uint64_t{load_u32(p + n - 4) >> (8 * (8 - n))} << 32;
  } else {
    for (std::size_t k = 0; k < n; ++k) low |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
#endif

// Whether the text may hold a character of the reading tables: their UTF-8
// forms all start with a byte 0xE4..0xE9. Without one, a pinyin match would
// be a plain run of the term's letters, which the substring test has ruled out.
bool may_hold_han(std::string_view text) {
  for (const char c : text)
    if (may_begin_han(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

Level Matcher::match_level(std::string_view text) const {
  if (text.size() > kMaxLevelTextBytes) return kNoMatch;
  if (equals(text)) return kEqual;
  if (const auto at = find(text); at >= 0) return at == 0 ? kPrefix : kInside;
  if (pinyin_stage_on() && may_hold_han(text) && matches_pinyin(text)) return kPinyin;
  return kNoMatch;
}

bool Matcher::contains(std::string_view text) const { return text.size() <= kMaxSearchTextBytes && find(text) >= 0; }

bool Matcher::equals(std::string_view text) const {
  if (text.size() != length_) return false;
  for (std::size_t i = 0; i < length_; ++i)
    if (fold(text[i]) != static_cast<unsigned char>(pattern_[i])) return false;
  return true;
}

bool Matcher::matches_at(std::string_view text, std::size_t at) const {
  for (std::size_t k = 1; k < length_; ++k)
    if (fold(text[at + k]) != static_cast<unsigned char>(pattern_[k])) return false;
  return true;
}

std::ptrdiff_t Matcher::find(std::string_view text) const {
  if (text.size() < length_) return -1;
  const auto first = static_cast<unsigned char>(pattern_[0]);
  const std::size_t last_start = text.size() - length_;
#if defined(__SSE2__)
  // Sixteen candidate starts at a time: bytes that fold to the term's first
  // two bytes (for a letter, setting bit 5 folds exactly its capital), so few
  // candidates reach the byte-wise test. Short blocks are read with loads that
  // stay inside the text.
  const auto second = static_cast<unsigned char>(length_ > 1 ? pattern_[1] : pattern_[0]);
  const __m128i wanted0 = _mm_set1_epi8(static_cast<char>(first));
  const __m128i folding0 = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
  const __m128i wanted1 = _mm_set1_epi8(static_cast<char>(second));
  const __m128i folding1 = _mm_set1_epi8(is_lower_letter(second) ? 0x20 : 0);
  const auto block_at = [&](std::size_t at) {
    const std::size_t left = text.size() - at;
    return left >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at))
                      : load_short(text.data() + at, left);
  };
  for (std::size_t at = 0; at <= last_start; at += 16) {
    __m128i match = _mm_cmpeq_epi8(_mm_or_si128(block_at(at), folding0), wanted0);
    if (length_ > 1) match = _mm_and_si128(match, _mm_cmpeq_epi8(_mm_or_si128(block_at(at + 1), folding1), wanted1));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(match));
    // Only starts from which the whole term still fits.
    const std::size_t starts = std::min<std::size_t>(16, last_start - at + 1);
    if (starts < 16) hits &= (1u << starts) - 1;
    while (hits != 0) {
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(hits));
      if (matches_at(text, start)) return static_cast<std::ptrdiff_t>(start);
      hits &= hits - 1;
    }
  }
  return -1;
#else
  for (std::size_t at = 0; at <= last_start; ++at)
    if (fold(text[at]) == first && matches_at(text, at)) return static_cast<std::ptrdiff_t>(at);
  return -1;
#endif
}

// One pass of the automaton over the text: at every character a start is
// added to the states carried from before, which gives every start's run at
// once. A start needs the term's first letter, or a character with a reading
// that begins with it.
bool Matcher::matches_pinyin(std::string_view text) const {
  const std::uint64_t done = std::uint64_t{1} << stage_length_;
  std::uint64_t state = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      state = ((state | 1) & masks_[fold(static_cast<char>(byte))]) << 1;
    } else {
      const char32_t c = base::next_code_point(text, at);
      state = is_han(c) ? step_han(state | ((initials_word(c) & first_letter_bit_) != 0 ? 1 : 0), c) : 0;
    }
    if (state & done) return true;
  }
  return false;
}

// Every non-empty prefix of every reading of the character may be consumed.
std::uint64_t Matcher::step_han(std::uint64_t state, char32_t han) const {
  const std::uint32_t word = readings_word(han);
  const auto table = syllables();
  std::uint64_t next = 0;
  for (unsigned k = 0; k < kMaxReadings; ++k) {
    const unsigned index = reading_field(word, k);
    if (index == 0) continue;
    std::uint64_t s = state;
    for (const char letter : table[index - 1]) {
      std::uint64_t mask = masks_[static_cast<unsigned char>(letter)];
      if (letter == 'v') mask |= masks_['u'];
      s = (s & mask) << 1;
      if (s == 0) break;
      next |= s;
    }
  }
  return next;
}

}  // namespace native::pinyin
