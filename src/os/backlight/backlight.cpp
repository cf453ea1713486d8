/*
 * Finds the backlight devices under a root folder and sets the level of one of them. Listing reads
 * two small number files per device through Env and passes over a device whose numbers do not
 * parse. Setting asks logind first and falls back to opening the device's folder and writing its
 * file. Nothing is kept between calls, so a listing says nothing of later changes.
 */
#include "os/backlight/backlight.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "os/env.h"
#include "os/power/session_brightness.h"

namespace os::backlight {
namespace {

// A sysfs number with its newline.
constexpr std::size_t kMaxNumberBytes = 32;

std::filesystem::path class_folder(const std::filesystem::path& root) { return root / "sys/class/backlight"; }

std::optional<std::uint32_t> read_number(Env& env, const std::filesystem::path& path) {
  auto text = env.read_file(path, kMaxNumberBytes, Follow::No);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars stops at the first character that is no digit: "12a" yields 12 with end short of
  // the text, and this comparison refuses it. A number above 32 bits sets ec.
  if (ec != std::errc{} || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return value;
}

// Device names are one name inside the class folder.
bool plain_name(std::string_view name) {
  // The name is joined to a path, so "a/b" or ".." would lead to a folder other than a device's.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

base::Result<std::vector<Device>> list_devices(Env& env, const std::filesystem::path& root) {
  auto names = env.list_directory(class_folder(root));
  if (!names) {
    if (names.error().code == ENOENT) return std::vector<Device>{};
    return base::fail("cannot list the backlight devices: " + names.error().text());
  }
  std::vector<Device> out;
  for (const auto& name : *names) {
    const auto folder = class_folder(root) / name;
    auto value = read_number(env, folder / "brightness");
    auto max = read_number(env, folder / "max_brightness");
    if (!value || !max || *max == 0) continue;
    // A level above the maximum is cut down to it: 120 of 100 is listed as 100.
    out.push_back({name, std::min(*value, *max), *max});
  }
  std::sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.name < b.name; });
  return out;
}

base::Status set_brightness(Env& env, const std::filesystem::path& root, std::string_view device,
                            std::uint32_t value) {
  if (!plain_name(device)) return base::fail("no such backlight device");
  auto through_logind = os::power::set_session_brightness(env, "backlight", device, value);
  if (through_logind) return base::ok();
  // The class folder's entries are links to the devices.
  auto folder = env.open_folder(class_folder(root) / std::string(device), FolderOpen{false, Follow::Yes});
  if (!folder) return base::fail("logind refused (" + through_logind.error() + ") and the device cannot be opened");
  auto file = (*folder)->open_for_writing("brightness", 0644, true);
  if (!file) return base::fail("logind refused (" + through_logind.error() + ") and the file is not writable");
  const std::string text = std::to_string(value) + "\n";
  auto written = (*file)->write_some(text);
  auto closed = (*file)->close();
  // The close comes before any result is judged, so the file is closed on failure too, and a short
  // write counts as a failure.
  if (!written || *written != text.size() || !closed) return base::fail("the brightness file refused the level");
  return base::ok();
}

}  // namespace os::backlight
