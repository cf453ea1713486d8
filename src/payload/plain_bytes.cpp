#include "payload/plain_bytes.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cstring>

namespace payload {
namespace {

// Where the run of digits and commas from `begin` ends, and how many commas it holds.
struct Run {
  std::size_t end;
  std::size_t commas;
};

bool is_digit_or_comma(unsigned char c) { return (c >= '0' && c <= '9') || c == ','; }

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
  const __m128i zero = _mm_set1_epi8('0' - 1);
  const __m128i nine = _mm_set1_epi8('9' + 1);
  const __m128i comma = _mm_set1_epi8(',');
  std::size_t i = begin;
  std::size_t commas = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
    const __m128i is_comma = _mm_cmpeq_epi8(c, comma);
    const unsigned good = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, is_comma)));
    const unsigned commas_here = static_cast<unsigned>(_mm_movemask_epi8(is_comma));
    if (good != 0xFFFFu) {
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
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(c, zero), _mm256_cmpgt_epi8(nine, c));
    const __m256i is_comma = _mm256_cmpeq_epi8(c, comma);
    const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(digit, is_comma)));
    const auto commas_here = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_comma));
    if (good != 0xFFFFFFFFu) {
      const int stop = std::countr_zero(~good);
      commas += static_cast<std::size_t>(std::popcount(commas_here & ((std::uint32_t{1} << stop) - 1)));
      return {i + static_cast<std::size_t>(stop), commas};
    }
    commas += static_cast<std::size_t>(std::popcount(commas_here));
  }
  const Run tail = scan_sse42(text, i, size);
  return {tail.end, commas + tail.commas};
}

using Scanner = Run (*)(const char*, std::size_t, std::size_t);

Scanner best_scanner() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return scan_avx2;
  if (__builtin_cpu_supports("sse4.2")) return scan_sse42;
  return scan_scalar;
}

std::atomic<bool> g_force_scalar{false};

Scanner scanner() {
  static const Scanner best = best_scanner();
  return g_force_scalar.load(std::memory_order_relaxed) ? scan_scalar : best;
}

// Four bytes from `at`, padded with ']' past the end of the text.
std::uint32_t load4(const char* text, std::size_t at, std::size_t size) {
  std::uint32_t word;
  if (at + 4 <= size) {
    std::memcpy(&word, text + at, 4);
    return word;
  }
  char buffer[4] = {']', ']', ']', ']'};
  std::memcpy(buffer, text + at, size - at);
  std::memcpy(&word, buffer, 4);
  return word;
}

}  // namespace

std::optional<PlainArray> scan_plain_array(std::string_view text, std::size_t open) {
  const Run run = scanner()(text.data(), open + 1, text.size());
  if (run.end >= text.size() || text[run.end] != ']') return std::nullopt;
  const std::size_t count = run.end == open + 1 ? 0 : run.commas + 1;
  return PlainArray{run.end, count};
}

bool decode_plain_bytes(std::string_view text, std::size_t open, PlainArray array, std::uint8_t* out) {
  static_assert(std::endian::native == std::endian::little);
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = open + 1;
  for (std::size_t k = 0; k < array.count; ++k) {
    const std::uint32_t word = load4(data, at, size);
    // Between the brackets there are only digits and commas; a comma lacks
    // bit 4 and the closing bracket has bit 6, which no digit has.
    const std::uint32_t ends = (~word & 0x10101010u) | ((word >> 2) & 0x10101010u);
    const unsigned length = ends ? static_cast<unsigned>(std::countr_zero(ends)) / 8 : 4;
    const unsigned d0 = (word & 0xFFu) - '0';
    const unsigned d1 = ((word >> 8) & 0xFFu) - '0';
    const unsigned d2 = ((word >> 16) & 0xFFu) - '0';
    const unsigned two = d0 * 10 + d1;
    const unsigned value = length == 1 ? d0 : length == 2 ? two : two * 10 + d2;
    if (length - 1 > 2 || (length > 1 && d0 == 0) || value > 255) return false;
    if (out) out[k] = static_cast<std::uint8_t>(value);
    at += length + 1;
  }
  return array.count == 0 || at == array.close + 1;
}

std::string_view plain_array_scanner() {
  const Scanner s = scanner();
  if (s == scan_avx2) return "avx2";
  if (s == scan_sse42) return "sse4.2";
  return "scalar";
}

void use_scalar_plain_array_scanner(bool scalar) { g_force_scalar.store(scalar, std::memory_order_relaxed); }

}  // namespace payload
