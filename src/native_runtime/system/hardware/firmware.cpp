/*
 * Turns raw firmware text and bytes, mostly from sysfs, into the small values the views show. The
 * functions keep no state and do not call one another's public parts: each reads through the
 * SourceReader or takes a value already read. Input that is absent or malformed ends in an empty
 * optional, an empty string or a fallback word instead of an error. The date path checks the text
 * first and only then does the calendar arithmetic, which itself accepts any numbers.
 */
#include "native_runtime/system/hardware/firmware.h"

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/strings.h"

namespace native_runtime::system::hardware {
namespace {

constexpr std::string_view kSecureBootVariable =
    "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Checking every character first keeps signs and spaces away from the parser, and the cap of
// 1000000 makes the narrowing cast lossless.
std::optional<unsigned> digits(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto value = base::parse_u64(text);
  if (!value || *value > 1000000) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before, so 1970-01-01 is worked out with y = 1969.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down to their
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here. For 1970-01-01 the month index is 10, doy 306, yoe 369 and doe 135080;
  // with era 4 the sum is 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "Manufacturer: 0x49465800" in a TPM 1.2's caps: four characters, NULs
// at either end removed.
std::string caps_manufacturer(std::string_view caps) {
  for (auto line : base::split_nonempty(caps, '\n')) {
    if (!line.starts_with("Manufacturer:")) continue;
    std::string_view hex = base::trim_ascii(line.substr(13));
    if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
    // Nine or more digits would shift bits out of the 32-bit value.
    if (hex.empty() || hex.size() > 8) return "";
    std::uint32_t value = 0;
    for (char c : hex) {
      const int v = base::hex_digit_value(c);
      if (v < 0) return "";
      value = value << 4 | static_cast<std::uint32_t>(v);
    }
    std::string text;
    // The highest byte is the first character: 0x49465800 gives "IFX" and a NUL, which the
    // trimming below removes. A NUL between characters stays and fails the printable test.
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((value >> shift) & 0xFF);
    const std::size_t first = text.find_first_not_of('\0');
    if (first == std::string::npos) return "";
    text = text.substr(first, text.find_last_not_of('\0') - first + 1);
    // Only printable ASCII names a maker.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return "";
    return std::string(base::trim_ascii(text));
  }
  return "";
}

}  // namespace

std::optional<std::int64_t> parse_bios_date(std::string_view text) {
  text = base::trim_ascii(text);
  const auto parts = base::split_nonempty(text, '/');
  // The parts alone make 8 characters, so a total of 10 leaves room for exactly two slashes; stray
  // slashes that the split drops are caught by the length.
  if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2 || parts[2].size() != 4 ||
      text.size() != 10)
    return std::nullopt;
  const auto month = digits(parts[0]);
  const auto day = digits(parts[1]);
  const auto year = digits(parts[2]);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 02/29/2024 passes with last = 29, while 02/29/2023 is refused with last = 28.
  const unsigned last = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  if (*day > last) return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400000;
}

std::string boot_mode(const SourceReader& reader) {
  return reader.exists("sys/firmware/efi") ? "uefi" : "legacy_or_unavailable";
}

std::string secure_boot(const SourceReader& reader) {
  const auto bytes = reader.bytes(kSecureBootVariable, 64);
  // Index 4 is the value byte, so fewer than five bytes leave nothing to read there.
  if (!bytes || bytes->size() < 5) return "unavailable";
  switch ((*bytes)[4]) {
    case 1: return "enabled";
    case 0: return "disabled";
    default: return "unavailable";
  }
}

TpmState read_tpm(const SourceReader& reader) {
  TpmState tpm;
  tpm.present = reader.exists("sys/class/tpm/tpm0");
  if (!tpm.present) return tpm;
  const auto major = reader.text("sys/class/tpm/tpm0/tpm_version_major");
  const auto caps = reader.bytes("sys/class/tpm/tpm0/device/caps");
  // A readable major version decides; without one, the presence of a caps file marks the chip as
  // version 1.
  const bool version_one = major ? *major == "1" : caps.has_value();
  if (!version_one) {
    tpm.ready = true;
    return tpm;
  }
  const auto on = [&](std::string_view name) {
    return reader.text("sys/class/tpm/tpm0/device/" + std::string(name)) == std::optional<std::string>("1");
  };
  // A flag that cannot be read counts as off, so all three must read "1".
  tpm.ready = on("enabled") && on("active") && on("owned");
  if (caps) tpm.manufacturer = caps_manufacturer(*caps);
  return tpm;
}

std::string device_type_of_chassis(std::optional<std::uint64_t> chassis_type) {
  if (!chassis_type) return "other";
  switch (*chassis_type) {
    case 3: case 4: case 5: case 6: case 7: case 13: case 15: case 16: case 35: case 36:
      return "desktop";
    case 8: case 9: case 10: case 11: case 14: case 30: case 31: case 32:
      return "laptop";
    case 17: case 23: case 25: case 28: case 29:
      return "server";
    default:
      return "other";
  }
}

}  // namespace native_runtime::system::hardware
