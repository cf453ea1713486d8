/*
 * Turns the kernel's sysfs entries into sorted lists of cards and connectors. read_drm_devices
 * lists the class folder once, parse_entry tells from each name whether it is a card, a connector
 * or neither, and the attribute files below are then read one by one. File reads go through
 * read_text, which turns a failure into nullopt, so a missing attribute leaves a default and only
 * the failed listing is an error. kernel_release and connection_code stand apart from that path
 * and share no state with it.
 */
#include "native_runtime/system/gpu_display/drm.h"

#include <algorithm>
#include <tuple>

#include "base/strings.h"
#include "native_runtime/system/gpu_display/pci_ids.h"
#include "os/env.h"

namespace native_runtime::system::gpu_display {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are a page at most; an EDID with extensions a few blocks.
constexpr std::size_t kAttributeBytes = 64 * 1024;

std::optional<std::string> read_text(os::Env& env, const fs::path& path) {
  auto text = env.read_file(path, kAttributeBytes, os::Follow::No);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// An unreadable file and text that is no number both give nullopt; the trim takes off the newline
// that sysfs puts after a value.
std::optional<std::uint64_t> read_number(os::Env& env, const fs::path& path) {
  auto text = read_text(env, path);
  if (!text) return std::nullopt;
  return base::parse_u64(base::trim_ascii(*text));
}

// "0x1002" as sysfs writes PCI ids.
std::uint16_t read_hex_id(os::Env& env, const fs::path& path) {
  // "0x1002" and a newline is trimmed, loses its prefix and parses as 0x1002. The prefix has to go
  // first, because parse_hex_id refuses the 'x' and anything longer than four digits. Unreadable
  // and malformed ids both become 0.
  auto text = read_text(env, path);
  if (!text) return 0;
  std::string_view t = base::trim_ascii(*text);
  if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
  return parse_hex_id(t).value_or(0);
}

// The value of `key`= in a uevent file.
std::optional<std::string> uevent_value(std::string_view uevent, std::string_view key) {
  for (std::string_view line : base::split_nonempty(uevent, '\n')) {
    // The size test comes first so that line[key.size()] is in range. The '=' test keeps a key
    // from matching a longer one that merely starts with it. The first matching line wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(base::trim_ascii(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness is refused separately.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "card12" -> 12, "card0-DP-1" -> 0 with "DP"; none for other entries
// ("renderD128", "version").
struct EntryName {
  unsigned long long card = 0;
  std::optional<std::string> connector_type;
};
std::optional<EntryName> parse_entry(std::string_view name) {
  if (!name.starts_with("card")) return std::nullopt;
  std::string_view rest = name.substr(4);
  const std::size_t dash = rest.find('-');
  // Without a dash, substr takes the whole rest. The parse adds a range check to the digit check:
  // a number too large for 64 bits rejects the entry.
  const auto number = base::parse_u64(rest.substr(0, dash));
  if (!all_digits(rest.substr(0, dash)) || !number) return std::nullopt;
  if (dash == std::string_view::npos) return EntryName{*number, std::nullopt};
  std::string_view connector = rest.substr(dash + 1);
  // The last dash splits off the index because a type may hold dashes itself: "card0-HDMI-A-1"
  // leaves "HDMI-A-1", which gives type "HDMI-A". An entry with no index, an empty type or an
  // index that is not all digits is rejected.
  const std::size_t last = connector.rfind('-');
  if (last == 0 || last == std::string_view::npos || !all_digits(connector.substr(last + 1))) return std::nullopt;
  return EntryName{*number, std::string(connector.substr(0, last))};
}

DrmCard read_card(os::Env& env, const fs::path& folder, std::string name) {
  DrmCard card;
  card.name = std::move(name);
  const fs::path device = folder / "device";
  const std::string uevent = read_text(env, device / "uevent").value_or("");
  // A PCI function names its slot; a virtual driver's platform device does not.
  card.pci = uevent_value(uevent, "PCI_SLOT_NAME").has_value();
  card.driver = uevent_value(uevent, "DRIVER").value_or("");
  if (card.pci) {
    card.vendor_id = read_hex_id(env, device / "vendor");
    card.device_id = read_hex_id(env, device / "device");
  }
  // A missing or blank version stays nullopt, which callers take as the sign to show the kernel
  // release instead.
  if (auto version = read_text(env, device / "driver" / "module" / "version")) {
    const std::string_view v = base::trim_ascii(*version);
    if (!v.empty()) card.module_version = std::string(v);
  }
  card.vram_bytes = read_number(env, device / "mem_info_vram_total").value_or(0);
  card.gtt_bytes = read_number(env, device / "mem_info_gtt_total").value_or(0);
  return card;
}

}  // namespace

base::Result<DrmDevices> read_drm_devices(os::Env& env, const fs::path& root) {
  const fs::path drm = root / "sys" / "class" / "drm";
  auto names = env.list_directory(drm);
  if (!names) return base::fail(drm.string() + ": " + names.error().text());
  std::vector<std::tuple<unsigned long long, std::string, DrmCard>> cards;
  std::vector<std::tuple<unsigned long long, std::string, DrmConnector>> connectors;
  for (auto& name : *names) {
    const auto entry = parse_entry(name);
    if (!entry) continue;
    const fs::path folder = drm / name;
    if (!entry->connector_type) {
      // The number and name are kept beside the card as sort keys, since DrmCard itself has no
      // ordering.
      cards.emplace_back(entry->card, name, read_card(env, folder, name));
      continue;
    }
    DrmConnector c;
    c.name = name;
    c.type = *entry->connector_type;
    // The whole word is compared, so "disconnected" does not pass, and neither does an unreadable
    // status.
    c.connected = base::trim_ascii(read_text(env, folder / "status").value_or("")) == "connected";
    if (c.connected) c.edid = read_text(env, folder / "edid").value_or("");
    connectors.emplace_back(entry->card, name, std::move(c));
  }
  // Comparing the number before the name puts card2 ahead of card10, which plain text order would
  // reverse.
  std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  // Connectors of one card fall back to text order, so "card0-DP-10" comes before "card0-DP-2".
  std::sort(connectors.begin(), connectors.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  DrmDevices out;
  for (auto& c : cards) out.cards.push_back(std::move(std::get<2>(c)));
  for (auto& c : connectors) out.connectors.push_back(std::move(std::get<2>(c)));
  return out;
}

std::string kernel_release(os::Env& env, const fs::path& root) {
  auto text = read_text(env, root / "proc" / "sys" / "kernel" / "osrelease");
  return text ? std::string(base::trim_ascii(*text)) : std::string();
}

std::int64_t connection_code(std::string_view type) {
  struct Code {
    std::string_view type;
    std::int64_t code;
  };
  static constexpr Code kCodes[] = {
      {"VGA", 0},       {"SVIDEO", 1},    {"S-video", 1},   {"Composite", 2}, {"Component", 3},
      {"DVI-I", 4},     {"DVI-D", 4},     {"DVI-A", 4},     {"HDMI-A", 5},    {"HDMI-B", 5},
      {"LVDS", 6},      {"DP", 10},       {"eDP", 11},      {"DSI", 2147483648LL},
  };
  // The match is exact and case-sensitive. The DSI code, 2147483648, is one more than a signed
  // 32-bit integer holds, hence the 64-bit result.
  for (const auto& c : kCodes)
    if (c.type == type) return c.code;
  return -1;
}

}  // namespace native_runtime::system::gpu_display
