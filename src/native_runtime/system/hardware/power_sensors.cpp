/*
 * Gathers the power plan, batteries, thermal zones and fans into one printed object. The four
 * collectors don't depend on each other's results, but share one Providers, where each records the
 * source that answered, or "unavailable". Batteries come from UPower or sysfs, and both routes
 * translate into UPower's state numbers and end in battery_entry, so the keys are the same either
 * way. A figure that can't be read becomes null and its entry stays in the list.
 */
#include "native_runtime/system/hardware/power_sensors.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "native_runtime/system/hardware/providers.h"
#include "os/power/power.h"

namespace native_runtime::system::hardware {
namespace {

using Json = scripts::HardwareJson;

// The run time Windows reports when it has none (0x7FFFFFFF seconds as minutes).
constexpr std::int64_t kNoRunTimeMinutes = 71582788;

// Takes the text only if it is a decimal number from its first character to its last: "-5" passes,
// while "+5", "12 mV" and a value too large for 64 bits give none.
std::optional<std::int64_t> signed_number(const SourceReader& reader, const std::string& relative) {
  const auto text = reader.text(relative);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// "thermal_zone12" -> 12 for "thermal_zone"; none for other names.
std::optional<std::uint64_t> numbered(std::string_view name, std::string_view prefix, std::string_view suffix = "") {
  // The size test asks for at least one character between prefix and suffix, and keeps the length
  // below from wrapping. With "fan" and "_input", "fan1_input" has 10 characters against 9 and
  // leaves "1"; "fan_input" has just 9 and is refused.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return base::parse_u64(digits);
}

// The entries of a folder named prefix<N>suffix, by N.
std::vector<std::pair<std::uint64_t, std::string>> by_number(const std::optional<std::vector<std::string>>& names,
                                                             std::string_view prefix, std::string_view suffix = "") {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  // A folder that couldn't be listed counts as an empty one.
  for (const auto& name : names.value_or(std::vector<std::string>{}))
    if (auto n = numbered(name, prefix, suffix)) out.emplace_back(*n, name);
  // Pairs compare by number first, so zone 2 comes before zone 10, which an order by name would
  // reverse.
  std::sort(out.begin(), out.end());
  return out;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::int64_t round_half_up(double v) { return static_cast<std::int64_t>(std::floor(v + 0.5)); }

// Full charge as a percentage of the design capacity: 45000 of 50000 mWh gives 90. Nothing caps
// it, so a battery that holds more than its design figure shows above 100. Null when either figure
// is missing or not positive, which also rules out a division by zero.
Json health(std::optional<std::int64_t> design, std::optional<std::int64_t> full) {
  if (!design || !full || *design <= 0 || *full <= 0) return nullptr;
  return round_half_up(static_cast<double>(*full) * 100.0 / static_cast<double>(*design));
}

// The negated comparison turns away NaN along with zero and negative values. 50.25 Wh becomes
// 50250 mWh.
std::optional<std::int64_t> positive_mwh(double wh) {
  if (!(wh > 0)) return std::nullopt;
  return round_half_up(wh * 1000.0);
}

Json battery_entry(std::string name, const BatteryStatus& status, Json charge, Json run_time,
                   std::optional<std::int64_t> design, std::optional<std::int64_t> full) {
  return Json{{"name", std::move(name)},
              {"status", status.text},
              {"status_code", status.code},
              {"charge_percent", std::move(charge)},
              {"estimated_run_time_min", std::move(run_time)},
              {"design_capacity_mwh", optional_json(design)},
              {"full_charge_capacity_mwh", optional_json(full)},
              {"health_percent", health(design, full)}};
}

Json upower_battery(const os::power::UPowerDevice& d) {
  std::string name = d.model;
  if (name.empty()) {
    // Without a model, the last part of the native path serves as the name: a path ending in
    // "/BAT0" gives "BAT0", and one without a slash is used whole.
    const auto slash = d.native_path.rfind('/');
    name = slash == std::string::npos ? d.native_path : d.native_path.substr(slash + 1);
  }
  Json run_time = nullptr;
  // State 2 is discharging; in other states the run time stays null. Seconds are cut to whole
  // minutes, so 7259 s gives 120, while 59 s gives 0 and is left null.
  if (d.state == 2 && d.time_to_empty > 0) {
    const std::int64_t minutes = d.time_to_empty / 60;
    if (minutes > 0 && minutes < kNoRunTimeMinutes) run_time = minutes;
  }
  return battery_entry(std::move(name), battery_status_of(d.state, d.warning_level),
                       round_half_up(d.percentage), std::move(run_time), positive_mwh(d.energy_full_design),
                       positive_mwh(d.energy_full));
}

// The kernel's status texts as UPower's states.
std::uint32_t state_of_sysfs(std::string_view status) {
  // The match is exact. A missing status file or another text gives 0, which battery_status_of
  // reports as "unknown"; "Not charging" becomes 5, pending charge.
  if (status == "Charging") return 1;
  if (status == "Discharging") return 2;
  if (status == "Full") return 4;
  if (status == "Not charging") return 5;
  return 0;
}

Json sysfs_battery(const SourceReader& reader, const std::string& name) {
  const std::string at = "sys/class/power_supply/" + name + "/";
  const std::string level = reader.text(at + "capacity_level").value_or("");
  // Uses UPower's warning numbers, 4 for critical and 3 for low, because battery_status_of
  // compares against those.
  const std::uint32_t warning = level == "Critical" ? 4 : level == "Low" ? 3 : 0;
  const auto charge = signed_number(reader, at + "capacity");
  // µWh to mWh.
  const auto mwh = [&](const char* file) -> std::optional<std::int64_t> {
    const auto v = signed_number(reader, at + file);
    if (!v || *v <= 0) return std::nullopt;
    // The division drops the remainder: 45678900 µWh gives 45678 mWh.
    return *v / 1000;
  };
  // This route reads no run time, so that field is null; a battery without a model name goes by
  // its folder's name.
  return battery_entry(reader.text(at + "model_name").value_or(name),
                       battery_status_of(state_of_sysfs(reader.text(at + "status").value_or("")), warning),
                       optional_json(charge), nullptr, mwh("energy_full_design"), mwh("energy_full"));
}

// The plan the settings page shows: the profiles daemon's active profile,
// and without a daemon the one plan there is, "balanced" (the kernel's
// frequency governor is no plan).
Json power_plan(const SourceReader& reader, Providers& providers) {
  // The result has two layers. An outer none leaves the name empty and "active" false; an outer
  // value with nothing inside means there is no daemon and gives "balanced".
  auto profiles = os::power::read_power_profiles(reader.env());
  std::string name;
  if (profiles && *profiles) {
    name = (*profiles)->active;
    providers.set("Win32_PowerPlan", "power-profiles", "root\\cimv2\\power");
  } else if (profiles) {
    name = "balanced";
    providers.set("Win32_PowerPlan", "default", "root\\cimv2\\power");
  } else {
    providers.set("Win32_PowerPlan", "unavailable", "root\\cimv2\\power");
  }
  return Json{{"name", name}, {"caption", name}, {"active", !name.empty()}};
}

Json batteries(const SourceReader& reader, Providers& providers) {
  Json out = Json::array();
  std::string source = "unavailable";
  // An empty list from UPower still counts as an answer: sysfs is tried only when UPower gives no
  // list at all.
  if (auto devices = os::power::read_upower_devices(reader.env())) {
    source = "upower";
    // Type 2 is UPower's battery; power_supply leaves out batteries that don't feed the machine,
    // such as a wireless mouse's.
    for (const auto& d : *devices)
      if (d.type == 2 && d.power_supply) out.push_back(upower_battery(d));
  } else if (auto supplies = reader.list("sys/class/power_supply")) {
    source = "sysfs";
    // The folder also holds mains adapters, so entries are picked by name: "BAT0" passes, "AC"
    // doesn't.
    for (const auto& name : *supplies)
      if (name.starts_with("BAT")) out.push_back(sysfs_battery(reader, name));
  }
  // Capacities and status come from the same reading, so the three battery classes record one
  // source.
  for (std::string_view cls : {"BatteryStaticData", "BatteryFullChargedCapacity"})
    providers.set(cls, source, "root\\wmi");
  providers.set("Win32_Battery", source);
  return out;
}

Json thermal_zones(const SourceReader& reader, Providers& providers) {
  Json out = Json::array();
  const auto names = reader.list("sys/class/thermal");
  providers.set("MSAcpi_ThermalZoneTemperature", names ? "sysfs" : "unavailable", "root\\wmi");
  // Zones are numbered by their place in the list, from 1: kernel zones 0 and 3 are shown as 1 and
  // 2.
  std::size_t place = 0;
  for (const auto& [number, name] : by_number(names, "thermal_zone")) {
    const std::string at = "sys/class/thermal/" + name + "/";
    std::optional<std::int64_t> critical, passive;
    // A trip point's _type and _temp files share a number, and the type decides whether the
    // temperature is read. The lowest-numbered trip of each kind wins, but if its temperature
    // can't be read the value stays empty and the next trip of that kind is tried.
    for (const auto& [n, trip] : by_number(reader.list(at), "trip_point_", "_type")) {
      const std::string type = reader.text(at + trip).value_or("");
      const std::string temp = at + "trip_point_" + std::to_string(n) + "_temp";
      if (type == "critical" && !critical) critical = signed_number(reader, temp);
      if (type == "passive" && !passive) passive = signed_number(reader, temp);
    }
    const auto degrees = [](std::optional<std::int64_t> millis) {
      const auto d = degrees_of_millis(millis);
      return d ? Json(*d) : Json(nullptr);
    };
    out.push_back(Json{{"name", "ACPI Thermal Zone " + std::to_string(++place)},
                       {"source", "acpi"},
                       {"current_c", degrees(signed_number(reader, at + "temp"))},
                       {"critical_c", degrees(critical)},
                       {"passive_c", degrees(passive)}});
  }
  return out;
}

Json fans(const SourceReader& reader, Providers& providers) {
  Json out = Json::array();
  const auto monitors = reader.list("sys/class/hwmon");
  providers.set("Win32_Fan", monitors ? "sysfs" : "unavailable");
  for (const auto& [_, hwmon] : by_number(monitors, "hwmon")) {
    const std::string at = "sys/class/hwmon/" + hwmon + "/";
    const std::string chip = reader.text(at + "name").value_or(hwmon);
    // Each fanN_input entry stands for one fan: chip "nct6775" with fan2_input gives "nct6775 fan
    // 2". The desired speed is null where there is no readable fanN_target.
    for (const auto& [n, input] : by_number(reader.list(at), "fan", "_input")) {
      const auto target = signed_number(reader, at + "fan" + std::to_string(n) + "_target");
      out.push_back(Json{{"name", chip + " fan " + std::to_string(n)},
                         {"status", "OK"},
                         {"desired_speed_rpm", optional_json(target)},
                         {"active_cooling", true}});
    }
  }
  return out;
}

}  // namespace

BatteryStatus battery_status_of(std::uint32_t state, std::uint32_t warning_level) {
  switch (state) {
    case 1: return {6, "charging"};
    // The warning level counts only here, so a battery that is charging at level 4 is still
    // "charging". The comparison with 4 also takes in UPower's higher action level.
    case 2:
      if (warning_level >= 4) return {5, "critical"};
      if (warning_level == 3) return {4, "low"};
      return {1, "other"};
    case 3: return {5, "critical"};
    case 4: return {3, "fully_charged"};
    case 5: return {11, "partially_charged"};
    default: return {2, "unknown"};
  }
}

std::optional<double> degrees_of_millis(std::optional<std::int64_t> millis) {
  // Turning away values at or below zero also keeps the rounding below right, since integer
  // division cuts towards zero and would round negatives the wrong way.
  if (!millis || *millis <= 0) return std::nullopt;
  // Adding 50 before dividing rounds to tenths: 45650 becomes 45700, then 457, then 45.7, while
  // 45649 gives 45.6.
  return static_cast<double>((*millis + 50) / 100) / 10.0;
}

scripts::ScriptOutcome collect_power_sensors(const SourceReader& reader) {
  Providers providers;
  Json plan = power_plan(reader, providers);
  Json battery_list = batteries(reader, providers);
  Json zones = thermal_zones(reader, providers);
  Json fan_list = fans(reader, providers);
  // Comes after the four collectors, because the outcome copies the sources recorded up to this
  // point.
  return providers.outcome(Json{{"power_plan", std::move(plan)},
                                {"batteries", std::move(battery_list)},
                                {"thermal_zones", std::move(zones)},
                                {"fans", std::move(fan_list)}});
}

}  // namespace native_runtime::system::hardware
