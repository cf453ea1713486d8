/*
 * Converts bytes to Base64 text and back, with one encoder and one decoder shared by both
 * alphabets. The public functions choose the alphabet and settle the padding; the decoder then
 * sees bare symbols and looks them up in a reverse table built at compile time. Any symbol outside
 * the alphabet, impossible length or nonzero spare bit gives none rather than partial bytes.
 */
#include "payload/base64.h"

#include <array>

namespace payload {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a byte to its 6-bit value, or -1 outside the alphabet. The cast to unsigned char keeps
// bytes above 127 from becoming negative indexes where char is signed.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlSafeReverse = reverse_table(kUrlSafe);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Unpadded text may use
  // fewer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit values: "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and
    // gives "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill two symbols, the last four bits zero: "M" (0x4D) gives 19 and 16, so "TQ==".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// `text` holds only symbols (padding already removed); its length mod 4 is 0, 2 or 3.
std::optional<std::vector<std::uint8_t>> decode_symbols(std::string_view text,
                                                        const std::array<std::int8_t, 256>& table) {
  const std::size_t rest = text.size() % 4;
  // A lone symbol carries 6 bits, too few for a byte.
  if (rest == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  // A tail of 2 or 3 symbols adds 1 or 2 bytes: 7 symbols give 3 + 2 = 5.
  out.reserve(text.size() / 4 * 3 + (rest ? rest - 1 : 0));
  const auto symbol = [&](std::size_t at, std::uint32_t& v) {
    const std::int8_t s = table[static_cast<unsigned char>(text[at])];
    if (s < 0) return false;
    v = (v << 6) | static_cast<std::uint32_t>(s);
    return true;
  };
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    std::uint32_t v = 0;
    if (!symbol(i, v) || !symbol(i + 1, v) || !symbol(i + 2, v) || !symbol(i + 3, v)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (rest) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k)
      if (!symbol(i + k, v)) return std::nullopt;
    // Two symbols hold 12 bits, 4 of them spare: "TQ" is 0x4D0 and yields 0x4D, while "TR" is
    // 0x4D1 and is refused.
    if (rest == 2) {
      if (v & 0xF) return std::nullopt;  // bits no encoder sets
      out.push_back(static_cast<std::uint8_t>(v >> 4));
    } else {
      // Three symbols hold 18 bits, so two are spare.
      if (v & 0x3) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(v >> 10));
      out.push_back(static_cast<std::uint8_t>(v >> 2));
    }
  }
  return out;
}

}  // namespace

std::string encode_base64_standard(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string encode_base64_url_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::optional<std::vector<std::uint8_t>> decode_base64_standard(std::string_view text) {
  // With a multiple of 4 here, removing up to two "=" leaves a remainder of 0, 3 or 2. Empty text
  // decodes to an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view symbols = text.substr(0, text.size() - padding);
  // A third "=" (or one inside the text) is not a symbol and is refused below.
  return decode_symbols(symbols, kStandardReverse);
}

std::optional<std::vector<std::uint8_t>> decode_base64_url_unpadded(std::string_view text) {
  // "=" is not in this alphabet, so padded text is refused, as are "+" and "/".
  return decode_symbols(text, kUrlSafeReverse);
}

}  // namespace payload
