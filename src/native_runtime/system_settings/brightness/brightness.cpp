/*
 * Answers brightness requests in percentages rather than raw device steps. A request is checked,
 * takes the process-wide lock and runs the collector as a blocking task with a bounded wait; the
 * collector's JSON is then parsed and range-checked before it is returned. The same level list
 * that a screen reports also decides which values a set accepts.
 */
#include "native_runtime/system_settings/brightness/brightness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "base/runtime.h"
#include "base/seams.h"
#include "os/backlight/backlight.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::system_settings::brightness {
namespace {

constexpr std::size_t kMaxIdBytes = 512;
constexpr std::uint32_t kMaxLevel = 255;
constexpr auto kCollectorLimit = std::chrono::seconds(5);

std::uint32_t percent_of(std::uint64_t value, std::uint32_t max) {
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(value) * 100.0 / max));
}

std::vector<Screen> screens_of(const std::vector<os::backlight::Device>& devices) {
  std::vector<Screen> out;
  // The device name becomes the screen's id, which a later set must repeat exactly to find the
  // device.
  for (const auto& d : devices) out.push_back({d.name, percent_of(d.brightness, d.max_brightness), levels_of(d.max_brightness)});
  return out;
}

std::unexpected<std::string> code(std::string_view c) { return base::fail(std::string(c)); }

std::mutex brightness_lock;
// Tests: called inside the collector of every request.
base::Seam<std::function<void()>> collector_hook{"brightness.collector-hook", {}};

}  // namespace

std::optional<std::string_view> precheck(const Request& request) {
  const auto* set = std::get_if<request::Set>(&request);
  if (!set) return std::nullopt;
  if (set->id.empty() || set->id.size() > kMaxIdBytes || set->id.find('\0') != std::string::npos) return kInvalid;
  if (set->value > 100) return kInvalid;
  return std::nullopt;
}

std::vector<std::uint32_t> levels_of(std::uint32_t max) {
  std::vector<std::uint32_t> out;
  // Taking this branch also keeps the list at 101 entries however large `max` is.
  if (max >= 100) {
    // Every percentage is some step's.
    for (std::uint32_t p = 0; p <= 100; ++p) out.push_back(p);
    return out;
  }
  // With `max` 7 the steps give 0, 14, 29, 43, 57, 71, 86 and 100.
  for (std::uint32_t b = 0; b <= max; ++b) {
    const std::uint32_t p = percent_of(b, max);
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

base::Result<std::vector<Screen>> read_screens(std::string_view text) {
  auto screens = payload::from_text<std::vector<Screen>>(text);
  if (!screens) return std::unexpected(screens.error());
  for (const auto& s : *screens) {
    // One value out of range rejects the whole output, not just its screen.
    if (s.value > kMaxLevel) return base::fail("a screen's value is out of range");
    for (auto level : s.levels) {
      if (level > kMaxLevel) return base::fail("a screen's level is out of range");
    }
  }
  return screens;
}

std::string brightness_result_to_json(const std::vector<Screen>& screens) { return payload::to_json(screens); }

CollectorRun run_brightness_collector(os::Env& env, const std::filesystem::path& root, const Request& request) {
  auto devices = os::backlight::list_devices(env, root);
  if (!devices) return {1, ""};
  if (const auto* set = std::get_if<request::Set>(&request)) {
    const os::backlight::Device* device = nullptr;
    for (const auto& d : *devices) {
      if (d.name == set->id) device = &d;
    }
    if (!device) return {1, ""};
    const auto levels = levels_of(device->max_brightness);
    // Only a listed level is accepted. With 7 steps, 50 is refused, while 43 becomes 3.01, is
    // written as step 3 and reads back as 43.
    if (std::find(levels.begin(), levels.end(), set->value) == levels.end()) return {1, ""};
    const auto value =
        static_cast<std::uint32_t>(std::lround(static_cast<double>(set->value) * device->max_brightness / 100.0));
    if (!os::backlight::set_brightness(env, root, device->name, value)) return {1, ""};
    // Reading again makes the answer show what the devices report after the write. It also
    // replaces the list that `device` points into, so `device` must not be used from here on.
    devices = os::backlight::list_devices(env, root);
    if (!devices) return {1, ""};
  }
  return {0, brightness_result_to_json(screens_of(*devices))};
}

base::Result<std::vector<Screen>> system_brightness(os::Env& env, const std::filesystem::path& root,
                                                    const Request& request) {
  if (auto refused = precheck(request)) return code(*refused);
  // Chosen before the run, so a timeout and unreadable output report the same code for a given
  // kind of request.
  const std::string_view failure = std::holds_alternative<request::Set>(request) ? kWrite : kUnavailable;
  std::lock_guard lock(brightness_lock);
  std::function<void()> hook = collector_hook.get();
  // The collector's own limit: a hung bus answers the failure, not a wait.
  auto job = base::Runtime::global().spawn_blocking([&env, root, request, hook] {
    if (hook) hook();
    return run_brightness_collector(env, root, request);
  });
  auto done = job.join_for(kCollectorLimit);
  if (!done || !*done) return code(failure);
  const CollectorRun& run = **done;
  // A collector that exits nonzero fails a set, but for a read it means an empty list of screens
  // and success.
  if (run.exit_code != 0) {
    if (failure == kWrite) return code(kWrite);
    return std::vector<Screen>{};
  }
  auto screens = read_screens(run.output);
  if (!screens) return code(failure);
  return screens;
}

}  // namespace native_runtime::system_settings::brightness
