/*
 * Reads the PCI id list's text into two hash maps in a single pass and converts ids from and to
 * hex. The constructor remembers the current vendor while it walks the lines, so each device line
 * is filed under the vendor line above it. The maps own copies of the names, so the text need not
 * outlive the index. find_pci_name builds a fresh index for each call, while a kept PciIdIndex
 * answers further lookups from its maps.
 */
#include "native_runtime/system/gpu_display/pci_ids.h"

#include <cstdio>

#include "base/hex.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::system::gpu_display {
namespace {

// "xxxx  Name": the id and the name; none when the line is not of that form.
std::optional<std::pair<std::uint16_t, std::string>> entry(std::string_view line) {
  // The size test protects line[4], which must be a blank right after four id digits.
  if (line.size() < 5 || (line[4] != ' ' && line[4] != '\t')) return std::nullopt;
  const auto id = parse_hex_id(line.substr(0, 4));
  if (!id) return std::nullopt;
  return std::pair{*id, base::utf8_lossy(base::trim_ascii(line.substr(4)))};
}

}  // namespace

std::optional<PciName> find_pci_name(std::string_view ids, std::uint16_t vendor, std::uint16_t device) {
  const PciIdIndex index(ids);
  std::string vendor_name = index.vendor(vendor);
  std::string device_name = index.device(vendor, device);
  if (vendor_name.empty() || device_name.empty()) return std::nullopt;
  return PciName{std::move(vendor_name), std::move(device_name)};
}

PciIdIndex::PciIdIndex(std::string_view ids) {
  std::optional<std::uint16_t> vendor;
  std::size_t at = 0;
  while (at < ids.size()) {
    std::size_t end = ids.find('\n', at);
    if (end == std::string_view::npos) end = ids.size();
    std::string_view line = ids.substr(at, end - at);
    // After a last line without a newline this passes the end of the text, which ends the loop.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      // The device classes start here; no vendor or device follows, so the rest is not read.
      if (line.starts_with("C ")) break;
      const auto e = entry(line);
      // A malformed vendor line clears the vendor, so the device lines below it are not filed
      // under the previous one.
      vendor = e ? std::optional(e->first) : std::nullopt;
      // emplace keeps the first name when an id is listed twice.
      if (e) vendors_.emplace(e->first, e->second);
      continue;
    }
    // Two tabs mark a subsystem line, which is skipped.
    if (!vendor || line.size() < 2 || line[1] == '\t') continue;
    // Vendor in the high half, device in the low: 0x1002 and 0x73bf give the key 0x100273bf.
    if (const auto e = entry(line.substr(1))) devices_.emplace((std::uint32_t{*vendor} << 16) | e->first, e->second);
  }
}

std::string PciIdIndex::vendor(std::uint16_t vendor) const {
  const auto found = vendors_.find(vendor);
  return found == vendors_.end() ? std::string() : found->second;
}

std::string PciIdIndex::device(std::uint16_t vendor, std::uint16_t device) const {
  const auto found = devices_.find((std::uint32_t{vendor} << 16) | device);
  return found == devices_.end() ? std::string() : found->second;
}

std::optional<std::uint16_t> parse_hex_id(std::string_view digits) {
  // Four digits at most keep the value within 16 bits, so the cast below loses nothing.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    const int digit = base::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

std::string pci_hex_ids(std::uint16_t vendor, std::uint16_t device) {
  // Four digits, a colon, four digits and the NUL fill the ten bytes exactly.
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, device);
  return text;
}

}  // namespace native_runtime::system::gpu_display
