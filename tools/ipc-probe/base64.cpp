/*
 * Converts bytes to padded Base64 and back by way of a 24-bit number that holds three bytes or
 * four 6-bit values. Encoding looks characters up in the alphabet table, and decoding reverses
 * that through sextet. The decoder is strict: whitespace, foreign characters or misplaced padding
 * give no result, while empty text gives an empty vector.
 */
#include "base64.h"

namespace ipc_probe {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Must stay the inverse of kAlphabet; '=' also yields -1, so the decoder handles padding before
// calling this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte fills two characters, the low four bits zero: 0x4D becomes "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int s = 0;
      // Elsewhere '=' falls through to sextet and is rejected.
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else {
        if (padding) return std::nullopt;
        s = sextet(c);
        if (s < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<unsigned>(s);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // "TQ==" has two paddings, so only 0x4D is kept.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace ipc_probe
