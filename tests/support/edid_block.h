#pragma once
// A 128-byte EDID base block made for a test: the identity fields, an
// optional monitor name descriptor, and the checksum.
#include <cstdint>
#include <optional>
#include <string>

namespace test_support {

inline std::string edid_block(const char manufacturer[3], std::uint16_t product, std::uint32_t serial,
                              const std::optional<std::string>& name) {
  std::string b(128, '\0');
  const char header[] = {0, '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', 0};
  b.replace(0, 8, header, 8);
  const unsigned packed = ((manufacturer[0] - 'A' + 1) << 10) | ((manufacturer[1] - 'A' + 1) << 5) |
                          (manufacturer[2] - 'A' + 1);
  b[8] = static_cast<char>(packed >> 8);
  b[9] = static_cast<char>(packed & 0xFF);
  b[10] = static_cast<char>(product & 0xFF);
  b[11] = static_cast<char>(product >> 8);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<char>((serial >> (8 * i)) & 0xFF);
  b[18] = 1;
  b[19] = 4;
  // The first descriptor a detailed timing (non-zero clock), the next a serial text.
  b[54] = 0x02;
  b[55] = 0x3A;
  b[72 + 3] = static_cast<char>(0xFF);
  b.replace(72 + 5, 4, "1234");
  b[72 + 9] = 0x0A;
  if (name) {
    b[90 + 3] = static_cast<char>(0xFC);
    std::string text = name->substr(0, 13);
    if (text.size() < 13) text += '\n';
    text.resize(13, ' ');
    b.replace(90 + 5, 13, text);
  }
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += static_cast<unsigned char>(b[i]);
  b[127] = static_cast<char>((256 - sum % 256) % 256);
  return b;
}

}  // namespace test_support
