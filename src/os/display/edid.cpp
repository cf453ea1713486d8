// The identity part of a monitor's EDID base block.
#include <array>
#include <cstring>

#include "os/display/display.h"

namespace os::display {
namespace {

constexpr std::size_t kBlockBytes = 128;
constexpr std::array<unsigned char, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The four 18-byte descriptors of the base block.
constexpr std::size_t kDescriptors[] = {54, 72, 90, 108};
// The text follows five bytes of tag and padding in an 18-byte descriptor; the last one read ends
// at byte 125, inside the block.
constexpr std::size_t kDescriptorText = 13;
constexpr unsigned char kMonitorNameTag = 0xFC;

// The cast makes 0xFF read as 255 where char is signed. The index is not checked, so callers must
// have tested the length.
std::uint8_t byte(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

std::optional<std::string> monitor_name(std::string_view block) {
  for (std::size_t at : kDescriptors) {
    // A display descriptor starts with a zero pixel clock.
    if (byte(block, at) != 0 || byte(block, at + 1) != 0 || byte(block, at + 3) != kMonitorNameTag) continue;
    std::string name;
    for (std::size_t i = 0; i < kDescriptorText; ++i) {
      const std::uint8_t c = byte(block, at + 5 + i);
      if (c == 0x0A || c == 0) break;
      // The text is ASCII; anything else becomes U+FFFD.
      name += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const auto first = name.find_first_not_of(' ');
    // A name of blanks only counts as none, and the next descriptor is tried.
    if (first == std::string::npos) continue;
    return name.substr(first);
  }
  return std::nullopt;
}

}  // namespace

std::optional<EdidIdentity> read_edid(std::string_view bytes) {
  if (bytes.size() < kBlockBytes || std::memcmp(bytes.data(), kHeader.data(), kHeader.size()) != 0) {
    return std::nullopt;
  }
  EdidIdentity id;
  // Three letters of five bits each, 1 for 'A', big-endian.
  const unsigned packed = (unsigned{byte(bytes, 8)} << 8) | byte(bytes, 9);
  // Bytes 0x10 0xAC give 4, 5 and 12, which is "DEL". Values outside 1 to 26 become '?', so the
  // text keeps its three characters.
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (packed >> shift) & 0x1F;
    id.manufacturer += (letter >= 1 && letter <= 26) ? static_cast<char>('A' + letter - 1) : '?';
  }
  id.product = static_cast<std::uint16_t>(byte(bytes, 10) | (byte(bytes, 11) << 8));
  // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more would not fit
  // a signed int.
  id.serial = static_cast<std::uint32_t>(byte(bytes, 12)) | (static_cast<std::uint32_t>(byte(bytes, 13)) << 8) |
              (static_cast<std::uint32_t>(byte(bytes, 14)) << 16) | (static_cast<std::uint32_t>(byte(bytes, 15)) << 24);
  // Cut to the base block, so extension blocks play no part in the name.
  id.monitor_name = monitor_name(bytes.substr(0, kBlockBytes));
  id.width_cm = byte(bytes, 21);
  id.height_cm = byte(bytes, 22);
  return id;
}

// read_edid does not test this sum, so a caller who cares about it has to ask separately.
bool edid_checksum_ok(std::string_view bytes) {
  if (bytes.size() < kBlockBytes) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockBytes; ++i) sum += byte(bytes, i);
  return sum % 256 == 0;
}

}  // namespace os::display
