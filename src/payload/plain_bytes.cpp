/*
 * Reads an array such as [0,17,255] into bytes in two passes: a scanner finds where the run of
 * digits and commas ends and counts the commas, then a decoder checks and converts the elements,
 * with that count fixing the size of its output. Both passes have AVX2, SSE4.2 and scalar forms,
 * picked from what the processor reports unless g_force_scalar is set. read_plain_array drives
 * them over pieces of a long array, cutting at commas so that no element is split. A refusal
 * carries no reason.
 */
#include "payload/plain_bytes.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

namespace payload {
namespace {

struct PlainArray {
  std::size_t close = 0;  // index of the closing bracket (or of the comma that ends a piece)
  std::size_t count = 0;  // elements
};

// Where the run of digits and commas from `begin` ends, and how many commas it holds.
struct Run {
  std::size_t end;
  std::size_t commas;
};

bool is_digit_or_comma(unsigned char c) { return (c >= '0' && c <= '9') || c == ','; }

// Also finishes the last bytes that do not fill a vector block, so the vector scanners share its
// idea of where a run ends.
Run scan_scalar(const char* text, std::size_t begin, std::size_t size) {
  std::size_t i = begin;
  std::size_t commas = 0;
  while (i < size && is_digit_or_comma(static_cast<unsigned char>(text[i]))) {
    commas += text[i] == ',';
    ++i;
  }
  return {i, commas};
}

__attribute__((target("sse4.2"))) Run scan_sse42(const char* text, std::size_t begin, std::size_t size) {
  // The compares are signed and strict, hence the bounds one below '0' and one above '9'. Bytes
  // from 0x80 up count as negative and fail the lower bound, so UTF-8 bytes end the run.
  const __m128i zero = _mm_set1_epi8('0' - 1);
  const __m128i nine = _mm_set1_epi8('9' + 1);
  const __m128i comma = _mm_set1_epi8(',');
  std::size_t i = begin;
  std::size_t commas = 0;
  // Only whole blocks inside `size` are loaded; the remainder goes to scan_scalar, so nothing past
  // the limit is read.
  for (; i + 16 <= size; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
    const __m128i is_comma = _mm_cmpeq_epi8(c, comma);
    const unsigned good = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, is_comma)));
    const unsigned commas_here = static_cast<unsigned>(_mm_movemask_epi8(is_comma));
    if (good != 0xFFFFu) {
      // The first clear bit of `good` is the first byte outside the run. For a block starting
      // "12,7]" the low bits of `good` are 01111, so stop is 4, and masking with 1111 counts the
      // one comma before it and none after. stop is at most 15 here because one of the low sixteen
      // bits is clear.
      const unsigned stop = static_cast<unsigned>(std::countr_zero(~good));
      commas += static_cast<std::size_t>(std::popcount(commas_here & ((1u << stop) - 1)));
      return {i + stop, commas};
    }
    commas += static_cast<std::size_t>(std::popcount(commas_here));
  }
  const Run tail = scan_scalar(text, i, size);
  return {tail.end, commas + tail.commas};
}

__attribute__((target("avx2"))) Run scan_avx2(const char* text, std::size_t begin, std::size_t size) {
  const __m256i zero = _mm256_set1_epi8('0' - 1);
  const __m256i nine = _mm256_set1_epi8('9' + 1);
  const __m256i comma = _mm256_set1_epi8(',');
  std::size_t i = begin;
  std::size_t commas = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    // AVX2 has no less-than for signed bytes, so the upper bound is a greater-than with its
    // operands swapped.
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(c, zero), _mm256_cmpgt_epi8(nine, c));
    const __m256i is_comma = _mm256_cmpeq_epi8(c, comma);
    const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(digit, is_comma)));
    const auto commas_here = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_comma));
    if (good != 0xFFFFFFFFu) {
      const int stop = std::countr_zero(~good);
      // stop is at most 31, which keeps the shift within the 32-bit type.
      commas += static_cast<std::size_t>(std::popcount(commas_here & ((std::uint32_t{1} << stop) - 1)));
      return {i + static_cast<std::size_t>(stop), commas};
    }
    commas += static_cast<std::size_t>(std::popcount(commas_here));
  }
  // Up to 31 bytes remain; the SSE4.2 form takes one more block of sixteen if it can and passes
  // the rest to the scalar loop.
  const Run tail = scan_sse42(text, i, size);
  return {tail.end, commas + tail.commas};
}

using Scanner = Run (*)(const char*, std::size_t, std::size_t);

Scanner best_scanner() {
  // Needed before __builtin_cpu_supports if this ever runs ahead of the program's constructors;
  // repeating it does no harm.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return scan_avx2;
  if (__builtin_cpu_supports("sse4.2")) return scan_sse42;
  return scan_scalar;
}

// Relaxed order is enough because the flag publishes no other data. The scan and each decode read
// it separately, so a change in the middle of an array can mix the two roads.
std::atomic<bool> g_force_scalar{false};

Scanner scanner() {
  // The processor is asked once, and the flag is still looked at on each call so that a test can
  // switch back and forth.
  static const Scanner best = best_scanner();
  return g_force_scalar.load(std::memory_order_relaxed) ? scan_scalar : best;
}

// Commas among 64 readable bytes, one bit per byte.
using CommaMask = std::uint64_t (*)(const char*);

std::uint64_t commas_scalar(const char* block) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(block[i] == ',') << i;
  return mask;
}

// The four bytes before `end`; bytes before the text read as commas.
std::uint32_t four_before(const char* data, std::size_t end) {
  std::uint32_t word;
  if (end >= 4) {
    std::memcpy(&word, data + end - 4, 4);
    return word;
  }
  // With end 2 and the text "[7", the buffer becomes two commas, then "[7", so no byte ahead of
  // the text is read.
  char buffer[4] = {',', ',', ',', ','};
  std::memcpy(buffer + 4 - end, data, end);
  std::memcpy(&word, buffer, 4);
  return word;
}

// Element ends come from the comma masks, not from the digits just read, so
// one element's decoding never waits for the previous one's.
bool decode_with(CommaMask commas, std::string_view text, std::size_t open, PlainArray array, std::uint8_t* out) {
  // The shifts below expect the byte nearest `end` in the top eight bits of the word, which holds
  // only for little-endian loads.
  static_assert(std::endian::native == std::endian::little);
  if (array.count == 0) return true;
  const char* data = text.data();
  std::size_t previous = open;  // the '[' or the comma before the element
  std::size_t k = 0;
  std::uint32_t bad = 0;
  // Digits are not tested here: the scan has already shown that only digits and commas lie between
  // the opening position and the end.
  const auto element = [&](std::size_t end) {
    const std::size_t length = end - previous - 1;
    const std::uint32_t word = four_before(data, end);
    const std::uint32_t last = (word >> 24) - '0';
    const std::uint32_t middle = ((word >> 16) & 0xFFu) - '0';
    const std::uint32_t first = ((word >> 8) & 0xFFu) - '0';
    const std::uint32_t two = length >= 2;
    const std::uint32_t three = length >= 3;
    // For "255" this is 5 + 10 * 5 + 100 * 2 = 255. For a lone "7" the byte before it is a comma
    // or bracket, whose contribution is multiplied by zero.
    const std::uint32_t value = last + 10 * middle * two + 100 * first * three;
    const std::uint32_t leading = three ? first : middle;
    // An empty element has length 0, and length - 1 wraps to a huge number, so one compare refuses
    // both empty and four-digit elements. "07" has two digits and a leading 0 and is refused; "0"
    // passes because `two` is 0.
    bad |= static_cast<std::uint32_t>(length - 1 > 2) | (two & (leading == 0)) | static_cast<std::uint32_t>(value > 255);
    if (out) out[k] = static_cast<std::uint8_t>(value);
    ++k;
    previous = end;
  };
  char tail[64];
  for (std::size_t base = open + 1; base < array.close; base += 64) {
    const std::size_t span = std::min<std::size_t>(64, array.close - base);
    const char* block = data + base;
    // The mask function reads 64 bytes whatever the span, so a block reaching past the text is
    // copied first. The padding is ']' because it must not show up as a comma.
    if (base + 64 > text.size()) {
      std::memset(tail, ']', sizeof tail);
      std::memcpy(tail, block, span);
      block = tail;
    }
    std::uint64_t mask = commas(block);
    // A full block skips this step, since shifting a 64-bit one by 64 is undefined. In a short
    // block it drops commas at or after the end of the array.
    if (span < 64) mask &= (std::uint64_t{1} << span) - 1;
    while (mask) {
      element(base + static_cast<std::size_t>(std::countr_zero(mask)));
      mask &= mask - 1;
    }
    // `bad` gathers faults without branching per element and is looked at once per block.
    if (bad) return false;
  }
  // The loop stops before array.close, so the last element is ended here by the bracket or by the
  // comma that closes the piece.
  element(array.close);
  return !bad && k == array.count;
}

// For each mask of eight positions (of the low or high half of sixteen),
// the shuffle that packs the bytes at its set bits to the front.
struct PackTable {
  PackTable() {
    for (int half = 0; half < 2; ++half) {
      for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint8_t order[16];
        // A shuffle index with its top bit set writes a zero byte, so positions past the packed
        // values come out as zero.
        std::memset(order, 0x80, sizeof order);
        int n = 0;
        for (int bit = 0; bit < 8; ++bit)
          if (mask & (1u << bit)) order[n++] = static_cast<std::uint8_t>(8 * half + bit);
        // For the high half and a mask with bits 2 and 5 set, the order starts 10, 13: the values
        // at those two positions move to bytes 0 and 1.
        std::memcpy(&entries[half][mask], order, 16);
      }
    }
  }
  const __m128i* operator[](int half) const { return entries[half]; }
  __m128i entries[2][256];
};

const PackTable& pack_table() {
  // Built on first use and then shared; initialisation of a function's static is thread-safe.
  static const PackTable table;
  return table;
}

// Sixteen element ends at a time: each position is judged as the end of an
// element from the four bytes before it (digit or not, value, leading zero),
// and the values at the real ends (commas, the closing bracket) are picked
// out by their mask.
__attribute__((target("sse4.2"))) bool decode_sse42(std::string_view text, std::size_t open, PlainArray array,
                                                     std::uint8_t* out) {
  if (array.count == 0) return true;
  const char* data = text.data();
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi8(2);
  const __m128i fifty_five = _mm_set1_epi8(55);
  const PackTable& table = pack_table();
  std::size_t k = 0;
  alignas(16) std::uint8_t values[16];
  char padded[16 + 4 + 16];
  // The bound includes array.close, because the closing position is itself judged as the end of an
  // element.
  for (std::size_t base = open + 1; base <= array.close; base += 16) {
    const char* at = data + base;
    // The loads reach four bytes back and sixteen on; near either end of
    // the text they read a copy padded with commas.
    if (base < 4 || base + 16 > text.size()) {
      std::memset(padded, ',', sizeof padded);
      const std::size_t from = base < 4 ? 0 : base - 4;
      const std::size_t to = std::min(text.size(), base + 16);
      // With base 1 and the bracket at 0, the copy starts at padded + 3, so at - 1 is the bracket
      // and the three bytes before it are commas. Reading back four bytes then stays inside the
      // buffer.
      std::memcpy(padded + 4 - (base - from), data + from, to - from);
      at = padded + 4;
    }
    const auto load = [&](int back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - back)); };
    const auto digit_of = [&](__m128i c) { return _mm_sub_epi8(c, zero_char); };
    // Characters below '0' wrap to large unsigned values, so one unsigned minimum with 9 rejects
    // both sides of the digit range.
    const auto is_digit = [&](__m128i d) { return _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d); };
    const __m128i d1 = digit_of(load(1)), d2 = digit_of(load(2)), d3 = digit_of(load(3)), d4 = digit_of(load(4));
    const __m128i g1 = is_digit(d1), g2 = is_digit(d2), g3 = is_digit(d3), g4 = is_digit(d4);
    // Each mask includes the nearer one, so digits of an earlier element do not leak in. At the
    // last comma of "12,3," the third byte back is the digit 2, yet has3 stays clear because the
    // second byte back is a comma.
    const __m128i has2 = _mm_and_si128(g1, g2);
    const __m128i has3 = _mm_and_si128(has2, g3);
    const __m128i tens = _mm_and_si128(d2, has2);
    const __m128i hundreds = _mm_and_si128(d3, has3);
    // SSE has no byte multiply, so ten times the digit is built from additions as twice plus eight
    // times.
    const __m128i tens2 = _mm_add_epi8(tens, tens);
    const __m128i tens8 = _mm_add_epi8(_mm_add_epi8(tens2, tens2), _mm_add_epi8(tens2, tens2));
    const __m128i low = _mm_add_epi8(d1, _mm_add_epi8(tens8, tens2));  // 0..99
    // A hundred is 4 + 32 + 64; a digit of 2 gives 8 + 64 + 128 = 200. Masking with 3 keeps the
    // 16-bit shifts from carrying into the neighbouring byte. Digits above 2 come out wrong here,
    // but over_two refuses them.
    const __m128i h4 = _mm_add_epi8(_mm_add_epi8(hundreds, hundreds), _mm_add_epi8(hundreds, hundreds));
    const __m128i h32 = _mm_slli_epi16(_mm_and_si128(hundreds, _mm_set1_epi8(3)), 5);
    const __m128i h64 = _mm_slli_epi16(_mm_and_si128(hundreds, _mm_set1_epi8(3)), 6);
    const __m128i value = _mm_add_epi8(low, _mm_add_epi8(h4, _mm_add_epi8(h32, h64)));
    // Refused ends: no digit before, four digits, a leading zero, above 255.
    __m128i bad = _mm_andnot_si128(g1, _mm_set1_epi8(-1));
    bad = _mm_or_si128(bad, _mm_and_si128(has3, g4));
    // Two digits starting with 0, as in "07"; the next line does the same for three digits, as in
    // "012". A lone "0" meets neither.
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_andnot_si128(g3, has2), _mm_cmpeq_epi8(d2, zero)));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_andnot_si128(g4, has3), _mm_cmpeq_epi8(d3, zero)));
    const __m128i over_two = _mm_cmpgt_epi8(hundreds, two);
    // 256 has hundreds 2 and low 56, so it is refused, while 255 has low 55 and passes. The
    // compare avoids a sum that would wrap in a byte.
    const __m128i at_two_over = _mm_and_si128(_mm_cmpeq_epi8(hundreds, two), _mm_cmpgt_epi8(low, fifty_five));
    bad = _mm_or_si128(bad, _mm_and_si128(has3, _mm_or_si128(over_two, at_two_over)));

    std::uint32_t ends = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(0), comma)));
    const std::size_t span = std::min<std::size_t>(16, array.close + 1 - base);
    // Commas past the end of the array, in the text or in the padding, must not count, and a
    // closing bracket is no comma, so its bit is added next. For "[1,22]" with base 1 and close 5,
    // span is 5 and the final mask is 10010: the comma at 2 and the bracket at 5.
    ends &= (1u << span) - 1;
    if (array.close < base + 16) ends |= 1u << (array.close - base);
    // `bad` is computed for all sixteen positions but means something only at element ends, hence
    // the mask.
    if (static_cast<std::uint32_t>(_mm_movemask_epi8(bad)) & ends) return false;
    // Tested before storing, so that the writes below stay within array.count elements.
    if (k + static_cast<std::size_t>(std::popcount(ends)) > array.count) return false;
    // Each store writes eight bytes even if fewer are real, so two of them may touch sixteen.
    // Surplus bytes are overwritten by the next store; nearer the end of the output the values go
    // one by one instead.
    if (out && k + 16 <= array.count) {
      // Eight positions at a time: their values packed by a shuffle.
      for (int half = 0; half < 2; ++half) {
        const unsigned bits = (ends >> (8 * half)) & 0xFFu;
        const __m128i picked = _mm_shuffle_epi8(value, table[half][bits]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), picked);
        k += static_cast<std::size_t>(std::popcount(bits));
      }
    } else if (out) {
      _mm_store_si128(reinterpret_cast<__m128i*>(values), value);
      while (ends) {
        out[k++] = values[std::countr_zero(ends)];
        ends &= ends - 1;
      }
    } else {
      k += static_cast<std::size_t>(std::popcount(ends));
    }
  }
  return k == array.count;
}

// Follows decode_sse42 step for step with 32 positions per round. A change to the accepted
// elements has to be made in both and in decode_with, or the outcome would depend on the
// processor.
__attribute__((target("avx2"))) bool decode_avx2(std::string_view text, std::size_t open, PlainArray array,
                                                     std::uint8_t* out) {
  if (array.count == 0) return true;
  const char* data = text.data();
  const __m256i zero_char = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i fifty_five = _mm256_set1_epi8(55);
  const PackTable& table = pack_table();
  std::size_t k = 0;
  alignas(32) std::uint8_t values[32];
  char padded[32 + 4 + 32];
  for (std::size_t base = open + 1; base <= array.close; base += 32) {
    const char* at = data + base;
    // The loads reach four bytes back and thirty-two on; near either end of
    // the text they read a copy padded with commas.
    if (base < 4 || base + 32 > text.size()) {
      std::memset(padded, ',', sizeof padded);
      const std::size_t from = base < 4 ? 0 : base - 4;
      const std::size_t to = std::min(text.size(), base + 32);
      std::memcpy(padded + 4 - (base - from), data + from, to - from);
      at = padded + 4;
    }
    const __m256i d1 = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1)), zero_char), d2 = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 2)), zero_char), d3 = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 3)), zero_char), d4 = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 4)), zero_char);
    const __m256i g1 = _mm256_cmpeq_epi8(_mm256_min_epu8(d1, nine), d1), g2 = _mm256_cmpeq_epi8(_mm256_min_epu8(d2, nine), d2), g3 = _mm256_cmpeq_epi8(_mm256_min_epu8(d3, nine), d3), g4 = _mm256_cmpeq_epi8(_mm256_min_epu8(d4, nine), d4);
    const __m256i has2 = _mm256_and_si256(g1, g2);
    const __m256i has3 = _mm256_and_si256(has2, g3);
    const __m256i tens = _mm256_and_si256(d2, has2);
    const __m256i hundreds = _mm256_and_si256(d3, has3);
    const __m256i tens2 = _mm256_add_epi8(tens, tens);
    const __m256i tens8 = _mm256_add_epi8(_mm256_add_epi8(tens2, tens2), _mm256_add_epi8(tens2, tens2));
    const __m256i low = _mm256_add_epi8(d1, _mm256_add_epi8(tens8, tens2));  // 0..99
    const __m256i h4 = _mm256_add_epi8(_mm256_add_epi8(hundreds, hundreds), _mm256_add_epi8(hundreds, hundreds));
    const __m256i h32 = _mm256_slli_epi16(_mm256_and_si256(hundreds, _mm256_set1_epi8(3)), 5);
    const __m256i h64 = _mm256_slli_epi16(_mm256_and_si256(hundreds, _mm256_set1_epi8(3)), 6);
    const __m256i value = _mm256_add_epi8(low, _mm256_add_epi8(h4, _mm256_add_epi8(h32, h64)));
    // Refused ends: no digit before, four digits, a leading zero, above 255.
    __m256i bad = _mm256_andnot_si256(g1, _mm256_set1_epi8(-1));
    bad = _mm256_or_si256(bad, _mm256_and_si256(has3, g4));
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_andnot_si256(g3, has2), _mm256_cmpeq_epi8(d2, zero)));
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_andnot_si256(g4, has3), _mm256_cmpeq_epi8(d3, zero)));
    const __m256i over_two = _mm256_cmpgt_epi8(hundreds, two);
    const __m256i at_two_over = _mm256_and_si256(_mm256_cmpeq_epi8(hundreds, two), _mm256_cmpgt_epi8(low, fifty_five));
    bad = _mm256_or_si256(bad, _mm256_and_si256(has3, _mm256_or_si256(over_two, at_two_over)));

    std::uint64_t ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), comma)));
    const std::size_t span = std::min<std::size_t>(32, array.close + 1 - base);
    // `ends` is 64 bits wide so that a span of 32 is a valid shift.
    ends &= (std::uint64_t{1} << span) - 1;
    if (array.close < base + 32) ends |= std::uint64_t{1} << (array.close - base);
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(bad)) & ends) return false;
    if (k + static_cast<std::size_t>(std::popcount(ends)) > array.count) return false;
    if (out && k + 32 <= array.count) {
      // Eight positions at a time: their values packed by a shuffle.
      const __m128i lanes[2] = {_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1)};
      // The byte shuffle works within 128 bits, so the value is split into two lanes of two groups
      // each: groups 0 and 1 come from the low lane, 2 and 3 from the high. The last store starts
      // at most at k + 24, which is why k + 32 has to fit.
      for (int quarter = 0; quarter < 4; ++quarter) {
        const unsigned bits = static_cast<unsigned>(ends >> (8 * quarter)) & 0xFFu;
        const __m128i picked = _mm_shuffle_epi8(lanes[quarter / 2], table[quarter % 2][bits]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), picked);
        k += static_cast<std::size_t>(std::popcount(bits));
      }
    } else if (out) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(values), value);
      while (ends) {
        out[k++] = values[std::countr_zero(ends)];
        ends &= ends - 1;
      }
    } else {
      k += static_cast<std::size_t>(std::popcount(ends));
    }
  }
  return k == array.count;
}

// Both flags are fixed at first use. The scalar decoder serves the forced case and processors with
// neither extension.
bool decode_plain_bytes(std::string_view text, std::size_t open, PlainArray array, std::uint8_t* out) {
  if (!g_force_scalar.load(std::memory_order_relaxed)) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool sse42 = __builtin_cpu_supports("sse4.2");
    if (avx2) return decode_avx2(text, open, array, out);
    if (sse42) return decode_sse42(text, open, array, out);
  }
  return decode_with(commas_scalar, text, open, array, out);
}

}  // namespace

// `open` has to be the index of the '[' inside the text; that character is not tested here. A null
// `out` still runs every check and only skips the storing.
std::optional<std::size_t> read_plain_array(std::string_view text, std::size_t open, std::vector<std::uint8_t>* out) {
  // Pieces small enough to be scanned and then decoded while in cache.
  constexpr std::size_t kPiece = 32 * 1024;
  const Scanner scan = scanner();
  const std::size_t size = text.size();
  // An element takes at least a digit and a separator, so half of the remaining text bounds the
  // count of a valid array and later resizes need not move the bytes. Short texts skip the
  // reservation.
  if (out) {
    out->clear();
    // Capacity only: pages are touched as the elements are written.
    if (size - open > 4 * kPiece) out->reserve((size - open) / 2 + 1);
  }
  const auto decode = [&](std::size_t from, std::size_t end, std::size_t count) {
    std::uint8_t* target = nullptr;
    if (out) {
      // The target is taken after the resize, which may move the storage; pieces decoded earlier
      // stay in front.
      const std::size_t before = out->size();
      out->resize(before + count);
      target = out->data() + before;
    }
    return decode_plain_bytes(text, from, PlainArray{end, count}, target);
  };
  std::size_t from = open;  // the '[' or the comma the current piece starts after
  std::size_t at = open + 1;
  std::size_t commas = 0;   // between `from` and `at`
  while (true) {
    const std::size_t limit = std::min(size, at + kPiece);
    const Run run = scan(text.data(), at, limit);
    commas += run.commas;
    // Either the run ended inside the piece or the text did, so this is the last piece. White
    // space, a minus sign or a missing bracket are refused here.
    if (run.end < limit || limit == size) {
      if (run.end >= size || text[run.end] != ']') return std::nullopt;
      // "[]" ends its run at open + 1 and has no elements; "[1,2]" has one comma and so two.
      const std::size_t count = run.end == open + 1 ? 0 : commas + 1;
      if (!decode(from, run.end, count)) return std::nullopt;
      return run.end + 1;
    }
    // Cut after the piece's last comma, at most three digits back.
    std::size_t last = run.end - 1;
    while (last > from && text[last] != ',' && run.end - last <= 4) --last;
    // No comma within the last few bytes means an element of more than three digits, which is not
    // valid anyway.
    if (last <= from || text[last] != ',') return std::nullopt;
    // The cut falls on a comma, so elements equal commas: "1,2," in front of the cut holds two of
    // each.
    if (!decode(from, last, commas)) return std::nullopt;
    from = last;
    // Digits between the cut and run.end were already scanned, so scanning resumes after them
    // while decoding restarts at the comma. No comma lies between, hence the reset to 0.
    at = run.end;
    commas = 0;
  }
}

// Reports the road in force now, so it answers "scalar" while the override is on, whatever the
// processor offers.
std::string_view plain_array_scanner() {
  const Scanner s = scanner();
  if (s == scan_avx2) return "avx2";
  if (s == scan_sse42) return "sse4.2";
  return "scalar";
}

void use_scalar_plain_array_scanner(bool scalar) { g_force_scalar.store(scalar, std::memory_order_relaxed); }

}  // namespace payload
