/*
 * Turns stored archive names into UTF-8 text, judges that text part by part, and builds the key
 * that finds duplicates. The acceptance test walks code points and counts UTF-8 bytes, so it is
 * meant for what decode_entry_name returns, not for stored bytes. The duplicate key is for
 * comparison and loses the original case.
 */
#include "native_runtime/office/word/archive/entry_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>

#include "base/utf8.h"
#include "native_runtime/office/file_names.h"

namespace native_runtime::office::word {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCodePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxPartBytes = 255;

bool is_refused_character(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      // Refuses the control characters below 0x20, DEL, and 0x80 to 0x9F.
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_acceptable_part(std::string_view part) {
  // An empty part comes from a leading or doubled "/", so "/a" and "a//b" fail here.
  if (part.empty() || part.size() > kMaxPartBytes || part == "." || part == "..") return false;
  // Windows drops trailing blanks and dots, which would let two different names meet in one file.
  if (part.back() == ' ' || part.back() == '.') return false;
  for (std::size_t at = 0; at < part.size();) {
    if (is_refused_character(base::next_code_point(part, at))) return false;
  }
  // "con.txt" is tested as "con"; without a dot, find gives npos and the whole part is tested.
  return !is_device_name(part.substr(0, part.find('.')));
}

}  // namespace

std::string decode_entry_name(std::string_view raw) {
  if (base::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char byte : raw) {
    const auto value = static_cast<unsigned char>(byte);
    // Byte 0x81 looks up index 1, U+00FC, and becomes two bytes. Some characters need three, so
    // the reserved size is only an estimate.
    base::append_utf8(out, value < 0x80 ? char32_t{value} : char32_t{kCodePage437High[value - 0x80]});
  }
  return out;
}

bool is_acceptable_entry_name(std::string_view name) {
  // Only one "/" is dropped: "docs//" keeps an empty last part and is refused.
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxNameBytes || name.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_acceptable_part(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string entry_duplicate_key(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the key the same on every machine; Turkish rules, for example, would
  // lower-case "I" differently.
  text.toLower(icu::Locale::getRoot());
  std::string key;
  text.toUTF8String(key);
  return key;
}

}  // namespace native_runtime::office::word
