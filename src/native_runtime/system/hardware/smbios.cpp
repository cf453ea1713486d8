/*
 * Decodes a raw SMBIOS table by stepping from structure to structure, each a formatted area that
 * states its own length, followed by its strings. The walk keeps the first processor's socket, the
 * first usable memory array and each memory device with a known, non-zero size. Fields are checked
 * against the structure's length, so one that a shorter structure lacks reads as 0 or "". The
 * entry point is decoded separately and yields just the version.
 */
#include "native_runtime/system/hardware/smbios.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::system::hardware {
namespace {

constexpr std::uint8_t kProcessor = 4;
constexpr std::uint8_t kMemoryArray = 16;
constexpr std::uint8_t kMemoryDevice = 17;
constexpr std::uint8_t kEndOfTable = 127;

// The formatted area and the strings are views into the table's bytes, which must outlive the
// structure; text() hands out a copy.
struct Structure {
  std::uint8_t type = 0;
  std::string_view formatted;  // header included
  std::vector<std::string_view> strings;

  bool has(std::size_t offset, std::size_t width) const { return offset + width <= formatted.size(); }
  std::uint32_t byte(std::size_t offset) const {
    return has(offset, 1) ? static_cast<unsigned char>(formatted[offset]) : 0;
  }
  // Built low byte first, whatever the host's byte order: bytes 0x34 0x12 give 0x1234.
  std::uint32_t word(std::size_t offset) const { return has(offset, 2) ? byte(offset) | byte(offset + 1) << 8 : 0; }
  std::uint64_t dword(std::size_t offset) const {
    return has(offset, 4) ? std::uint64_t{word(offset)} | std::uint64_t{word(offset + 2)} << 16 : 0;
  }
  // String n (from 1) named at `offset`; "" for none.
  std::string text(std::size_t offset) const {
    const std::uint32_t n = byte(offset);
    if (n == 0 || n > strings.size()) return "";
    return std::string(base::trim_unicode(base::utf8_lossy(strings[n - 1])));
  }
};

// The structure at `at`, moving `at` past its strings; none when cut short.
std::optional<Structure> next_structure(std::string_view table, std::size_t& at) {
  if (at + 4 > table.size()) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(table[at + 1]);
  // The length includes the four header bytes, so a smaller one is malformed.
  if (length < 4 || at + length > table.size()) return std::nullopt;
  Structure s;
  s.type = static_cast<unsigned char>(table[at]);
  s.formatted = table.substr(at, length);
  std::size_t p = at + length;
  // The string set ends with two NULs; without strings it is just those two.
  if (p + 1 < table.size() && table[p] == '\0' && table[p + 1] == '\0') {
    at = p + 2;
    return s;
  }
  while (true) {
    const std::size_t nul = table.find('\0', p);
    if (nul == std::string_view::npos) return std::nullopt;
    // Each string ends in a NUL and one more closes the set: "A", NUL, "B", NUL, NUL gives two
    // strings.
    s.strings.push_back(table.substr(p, nul - p));
    p = nul + 1;
    // A set that runs out before its closing NUL drops this structure and ends the caller's walk;
    // what was gathered before it stays.
    if (p >= table.size()) return std::nullopt;
    if (table[p] == '\0') {
      at = p + 1;
      return s;
    }
  }
}

// Type 17's size: 0 is an empty slot, 0xFFFF unknown, 0x7FFF points at the
// extended size (MiB); bit 15 set counts KiB, clear MiB.
std::uint64_t capacity_of(const Structure& s) {
  const std::uint32_t size = s.word(0x0C);
  if (size == 0 || size == 0xFFFF) return 0;
  // The extended size 0x8000 is 32768 MiB, so 32 GiB. In a structure too short to hold it, the
  // result is 0, as for an empty slot.
  if (size == 0x7FFF) return (s.dword(0x1C) & 0x7FFFFFFF) * 1024 * 1024;
  // 0x8200 has bit 15 set and leaves 0x200, so 512 KiB.
  if (size & 0x8000) return std::uint64_t{size & 0x7FFF} * 1024;
  // Widened before multiplying, because 0x1000 MiB is already 4 GiB and would overflow 32 bits.
  return std::uint64_t{size} * 1024 * 1024;
}

// A speed word, 0xFFFF sending to the extended double word.
std::uint32_t speed_of(const Structure& s, std::size_t offset, std::size_t extended) {
  const std::uint32_t speed = s.word(offset);
  if (speed == 0xFFFF) return static_cast<std::uint32_t>(s.dword(extended));
  return speed;
}

}  // namespace

SmbiosTable read_smbios_table(std::string_view bytes) {
  SmbiosTable table;
  std::size_t at = 0;
  // Ends at the end-of-table structure, or at the first one that is cut short or malformed.
  while (auto s = next_structure(bytes, at)) {
    if (s->type == kEndOfTable) break;
    if (s->type == kProcessor && !table.socket) {
      table.socket = s->text(0x04);
    } else if (s->type == kMemoryArray && !table.memory_array && s->has(0x0D, 2)) {
      // An array too short for its device count is passed over, so a later one can still fill this
      // place.
      table.memory_array = SmbiosMemoryArray{static_cast<std::uint8_t>(s->byte(0x06)), s->word(0x0D)};
    } else if (s->type == kMemoryDevice && s->has(0x0C, 2)) {
      const std::uint64_t capacity = capacity_of(*s);
      // Empty slots and unknown sizes both come back as 0 and are left out of the list.
      if (capacity == 0) continue;
      SmbiosMemoryDevice device;
      device.slot = s->text(0x10);
      device.bank = s->text(0x11);
      device.manufacturer = s->text(0x17);
      device.part_number = s->text(0x1A);
      device.capacity_bytes = capacity;
      device.speed_mhz = speed_of(*s, 0x15, 0x54);
      device.configured_clock_mhz = speed_of(*s, 0x20, 0x58);
      device.memory_type = static_cast<std::uint8_t>(s->byte(0x12));
      table.memory_devices.push_back(std::move(device));
    }
  }
  return table;
}

std::optional<SmbiosVersion> read_smbios_entry_point(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The two anchors can't both match, as they differ in the fourth character. Each size test
  // covers the last byte read, index 8 here and 7 below.
  if (bytes.starts_with("_SM3_") && bytes.size() >= 9) return SmbiosVersion{at(7), at(8)};
  if (bytes.starts_with("_SM_") && bytes.size() >= 8) return SmbiosVersion{at(6), at(7)};
  return std::nullopt;
}

}  // namespace native_runtime::system::hardware
