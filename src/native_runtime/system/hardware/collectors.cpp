/*
 * Answers the hardware page's scripts with JSON built from procfs, sysfs, the SMBIOS table and
 * UPower. Each collect function reads its facts through a SourceReader, notes in a Providers
 * object which source answered for which Windows class, and hands both to providers.outcome at the
 * end. A source that cannot be read leaves empty texts, zeros or nulls in the JSON instead of
 * failing the script, so the providers are what tells "nothing there" from "not read".
 * register_hardware_collectors ties these functions, and three defined elsewhere, to their script
 * ids and runs each under a time limit. live_stats, shared by the full and the live memory view,
 * sleeps between two samples, which counts against that limit.
 */
#include "native_runtime/system/hardware/collectors.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "base/strings.h"
#include "native_runtime/system/gpu_display/drm.h"
#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/hardware/device_groups.h"
#include "native_runtime/system/scripts/embedded_scripts.h"
#include "native_runtime/system/hardware/firmware.h"
#include "native_runtime/system/hardware/network_devices.h"
#include "native_runtime/system/hardware/pci.h"
#include "native_runtime/system/hardware/power_sensors.h"
#include "native_runtime/system/hardware/providers.h"
#include "native_runtime/system/hardware/proc.h"
#include "native_runtime/system/hardware/smbios.h"
#include "native_runtime/system/hardware/storage.h"
#include "native_runtime/system/hardware/time_limit.h"
#include "os/env.h"
#include "os/mounts.h"
#include "os/power/power.h"

namespace native_runtime::system::hardware {
namespace {

using Json = scripts::HardwareJson;

// The read limit for tables that grow with the machine: processors, statistics, mounts and SMBIOS.
constexpr std::size_t kTableBytes = 4 * 1024 * 1024;
constexpr std::string_view kDmi = "sys/class/dmi/id/";

std::optional<std::string> dmi(const SourceReader& reader, std::string_view name) {
  return reader.text(std::string(kDmi) + std::string(name));
}

Json text_or_empty(const std::optional<std::string>& text) { return text ? *text : std::string(); }

// An unknown time is null, because 0 would read as a date in 1970.
Json ms_or_null(std::optional<std::int64_t> ms) { return ms ? Json(*ms) : Json(nullptr); }

// The processors' table and the memory figures, read once per view.
struct ProcFacts {
  // The two members are filled independently: either file may be unreadable while the other still
  // gives its figures.
  std::optional<CpuInfo> cpu;
  std::optional<std::string> meminfo;
  // Turns the table's KiB into bytes: 16384 becomes 16777216. A missing table and a missing key
  // both give 0.
  std::uint64_t mem(std::string_view key) const {
    const auto kib = meminfo ? meminfo_kib(*meminfo, key) : std::nullopt;
    return kib ? *kib * 1024 : 0;
  }
  // Available memory: MemAvailable, else MemFree (older kernels).
  std::uint64_t available() const {
    // Only a missing key leads to MemFree; a MemAvailable of 0 is taken as it is.
    const auto kib = meminfo ? meminfo_kib(*meminfo, "MemAvailable") : std::nullopt;
    return kib ? *kib * 1024 : mem("MemFree");
  }
};

ProcFacts proc_facts(const SourceReader& reader) {
  ProcFacts facts;
  if (auto text = reader.bytes("proc/cpuinfo", kTableBytes)) facts.cpu = parse_cpuinfo(*text);
  facts.meminfo = reader.bytes("proc/meminfo");
  return facts;
}

// A core count of 0 falls back to the thread count, so that a processor with threads is not shown
// with no cores.
std::uint64_t cpu_cores(const CpuInfo& cpu) { return cpu.cores > 0 ? cpu.cores : cpu.processors; }

// vmx is Intel's flag and svm is AMD's.
bool virtualization(const std::optional<CpuInfo>& cpu) { return cpu && (cpu->has_flag("vmx") || cpu->has_flag("svm")); }

std::optional<std::string> os_release(const SourceReader& reader) {
  // The copy under /etc takes precedence, and the one under /usr/lib is read only when the first
  // cannot be.
  if (auto text = reader.bytes("etc/os-release")) return text;
  return reader.bytes("usr/lib/os-release");
}

std::string machine_type(const SourceReader& reader) {
  if (auto arch = reader.text("proc/sys/kernel/arch")) return *arch;
  utsname names{};
  // uname describes the running machine, so it is asked only when the root is the real one; under
  // a test root it would mix the host into the results. The empty text returned otherwise counts
  // as 32-bit.
  if (reader.sources().root == "/" && uname(&names) == 0) return names.machine;
  return "";
}

bool is_64_bit(std::string_view machine) {
  // s390x and alpha are 64-bit machines whose names do not end in "64".
  return machine.ends_with("64") || machine == "s390x" || machine == "alpha";
}

std::optional<std::int64_t> install_time(const SourceReader& reader) {
  // The birth time of the root folder stands for the installation time; a file system that reports
  // none gives nullopt.
  auto info = reader.env().file_info(reader.sources().root, os::Follow::Yes);
  // A birth at or before 1970 is an image builder's zero, not an installation.
  if (!info || !info->birth_ns || *info->birth_ns <= 0) return std::nullopt;
  // Nanoseconds to milliseconds: 1700000000000000000 becomes 1700000000000.
  return *info->birth_ns / 1000000;
}

std::optional<SmbiosTable> smbios_table(const SourceReader& reader) {
  // Without this table the socket stays empty and no memory modules are listed.
  auto bytes = reader.bytes("sys/firmware/dmi/tables/DMI", kTableBytes);
  if (!bytes) return std::nullopt;
  return read_smbios_table(*bytes);
}

Json gpus_of(const SourceReader& reader, bool& answered) {
  Json gpus = Json::array();
  const auto devices = gpu_display::read_drm_devices(reader.env(), reader.sources().root);
  // Lets the caller tell a machine with no PCI card from one whose DRM folder could not be listed;
  // both return an empty array.
  answered = devices.has_value();
  if (!devices) return gpus;
  const std::string ids = gpu_display::read_pci_ids(reader.env(), reader.sources().root);
  std::optional<std::string> kernel;
  for (const auto& card : devices->cards) {
    if (!card.pci) continue;
    // Read once at most, and only for a card without a module version; the dereference of kernel
    // below depends on it.
    if (!card.module_version && !kernel) kernel = gpu_display::kernel_release(reader.env(), reader.sources().root);
    gpus.push_back(Json{{"name", gpu_display::adapter_name(card, ids)},
                        {"driver_version", card.module_version ? *card.module_version : *kernel}});
  }
  return gpus;
}

// The battery that powers the machine, by UPower, else by the kernel's
// power-supply class.
std::string battery_status(const SourceReader& reader, Providers& providers) {
  bool present = false;
  const auto upower = os::power::read_upower_devices(reader.env());
  // The power_supply flag leaves out batteries that do not feed the machine, such as a wireless
  // mouse's.
  if (upower)
    for (const auto& d : *upower) present = present || (d.type == 2 && d.power_supply);
  // The kernel's class is read even when UPower answered, and either one can make the battery
  // present.
  const auto supplies = reader.list("sys/class/power_supply");
  if (supplies)
    for (const auto& name : *supplies)
      present = present || reader.text("sys/class/power_supply/" + name + "/type") == std::optional<std::string>("Battery");
  // UPower is named whenever it answered, even if the battery was found only in sysfs.
  providers.set("Win32_Battery", upower ? "upower" : supplies ? "sysfs" : "unavailable");
  return present ? "present" : "not_detected";
}

// "1280K" as sysfs writes cache sizes, in KiB.
std::uint64_t size_kib(std::string_view text) {
  std::uint64_t scale = 1;
  // At most one suffix is removed: "1280K" gives 1280 and "32M" gives 32 * 1024 = 32768. A bare
  // number counts as KiB, and text that is no number gives 0.
  if (text.ends_with('K')) text.remove_suffix(1);
  else if (text.ends_with('M')) { text.remove_suffix(1); scale = 1024; }
  else if (text.ends_with('G')) { text.remove_suffix(1); scale = 1024 * 1024; }
  return base::parse_u64(text).value_or(0) * scale;
}

bool cpu_folder(std::string_view name) {
  // Only names such as "cpu0" pass; "cpufreq" and "cpuidle" lie in the same folder. The length
  // test is needed because all_of accepts an empty range, which would let a bare "cpu" through.
  return name.size() > 3 && name.starts_with("cpu") &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// L2 and L3 of package 0: every distinct cache instance (one set of CPUs
// sharing it) counted once.
std::pair<std::uint64_t, std::uint64_t> package_caches(const SourceReader& reader) {
  const auto cpus = reader.list("sys/devices/system/cpu");
  if (!cpus) return {0, 0};
  // Level, CPU list and type identify one cache. With eight CPUs and a 1280 KiB L2 for each pair,
  // cpu0 and cpu1 both report "0-1", so it is added once; the four pairs sum to 5120, and an L3
  // shared by "0-7" is added once as well.
  std::set<std::tuple<std::uint64_t, std::string, std::string>> seen;
  std::uint64_t l2 = 0, l3 = 0;
  for (const auto& cpu : *cpus) {
    if (!cpu_folder(cpu)) continue;
    const std::string folder = "sys/devices/system/cpu/" + cpu + "/";
    // A CPU without a readable package id counts as part of package 0.
    if (reader.number(folder + "topology/physical_package_id").value_or(0) != 0) continue;
    const auto indexes = reader.list(folder + "cache");
    if (!indexes) continue;
    for (const auto& index : *indexes) {
      if (!index.starts_with("index")) continue;
      const std::string at = folder + "cache/" + index + "/";
      const auto level = reader.number(at + "level");
      if (!level || (*level != 2 && *level != 3)) continue;
      // Without a shared list the CPU's own number takes its place, so the cache counts as private
      // to that CPU.
      const std::string shared = reader.text(at + "shared_cpu_list").value_or(cpu.substr(3));
      const std::string type = reader.text(at + "type").value_or("");
      // emplace reports whether the key was new; a cache already met through another CPU is
      // skipped before its size is read.
      if (!seen.emplace(*level, shared, type).second) continue;
      const std::uint64_t kib = size_kib(reader.text(at + "size").value_or(""));
      (*level == 2 ? l2 : l3) += kib;
    }
  }
  return {l2, l3};
}

// A cpufreq figure of cpu0 in MHz, else the table's "cpu MHz" rounded.
std::uint64_t clock_mhz(const SourceReader& reader, std::string_view file, const std::optional<CpuInfo>& cpu) {
  // cpufreq counts in kHz: 4700000 becomes 4700. Without cpufreq the maximum and the current clock
  // both fall back to the same table figure and come out equal.
  if (auto khz = reader.number("sys/devices/system/cpu/cpu0/cpufreq/" + std::string(file))) return *khz / 1000;
  if (cpu && cpu->mhz) return static_cast<std::uint64_t>(std::llround(*cpu->mhz));
  return 0;
}

std::optional<CpuTimes> sample_cpu_times(const SourceReader& reader) {
  // A supplied proc_stat function replaces the file. It is called anew for each sample, so it can
  // return different times for the two.
  if (reader.sources().proc_stat) return parse_cpu_times(reader.sources().proc_stat());
  auto text = reader.bytes("proc/stat", kTableBytes);
  return text ? parse_cpu_times(*text) : std::nullopt;
}

// The live figures: processor use between two samples, memory and commit charge.
Json live_stats(const SourceReader& reader, const ProcFacts& facts, bool& times_read) {
  // The processor times are running totals, so a load can only be had from the difference between
  // two samples. This call blocks for sample_gap; the memory figures come from facts, which the
  // caller read before the wait.
  const auto first = sample_cpu_times(reader);
  reader.env().sleep_for(reader.sources().sample_gap);
  const auto second = sample_cpu_times(reader);
  // A load of 0 may mean an idle processor or a failed sample; this flag tells the caller which.
  times_read = first && second;
  return Json{{"cpu_usage_percent", first && second ? usage_percent(*first, *second) : 0},
              {"memory_available_bytes", facts.available()},
              {"committed_bytes", facts.mem("Committed_AS")},
              {"commit_limit_bytes", facts.mem("CommitLimit")}};
}

// The classes the live figures come from; the processor's own class is
// answered by whatever the view read of the processors.
void set_live_providers(Providers& providers, bool processor_read, bool times_read, const ProcFacts& facts) {
  providers.set_if("Win32_Processor", processor_read, "procfs");
  providers.set_if("Win32_OperatingSystem", facts.meminfo.has_value(), "procfs");
  providers.set_if("Win32_PerfFormattedData_PerfOS_Processor", times_read, "procfs");
  providers.set_if("Win32_PerfFormattedData_PerfOS_Memory", facts.meminfo.has_value(), "procfs");
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

Json mainboard_text(const std::optional<std::string>& vendor, const std::optional<std::string>& name) {
  std::string out = vendor.value_or("");
  // The space is added only when both parts are there, so a lone vendor or a lone name has no
  // stray blank.
  if (name && !name->empty()) out += (out.empty() ? "" : " ") + *name;
  return out;
}

}  // namespace

std::optional<std::vector<Volume>> local_volumes(const SourceReader& reader) {
  auto text = reader.bytes("proc/self/mountinfo", kTableBytes);
  // nullopt means that the mount table was not read, while an empty vector means that it held no
  // local volume.
  if (!text) return std::nullopt;
  const os::MountTable table = os::parse_mount_info(*text);
  std::vector<Volume> out;
  for (const auto& mount : table.mounts) {
    if (!os::classify_block_device(reader.env(), mount)) continue;
    // A later mount on the same folder covers the earlier one, so only the last is kept and each
    // mount point appears once.
    std::erase_if(out, [&](const Volume& v) { return v.mount_point == mount.mount_point; });
    Volume v{mount.mount_point, mount.type};
    // The leading slash is dropped because joining an absolute path would discard the root. "/"
    // itself becomes empty and leaves the root alone. The mount point must not be empty, or
    // substr(1) throws.
    const std::string inside = (reader.sources().root / std::string_view(mount.mount_point).substr(1)).string();
    // A volume whose space cannot be read stays in the list with its default figures.
    if (auto space = os::file_system_space(inside)) {
      v.size = space->total_bytes;
      v.free = space->available_bytes;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> physical_disk_names(const SourceReader& reader) {
  std::vector<std::string> out;
  // Mapped and RAID devices sit on top of disks that are listed themselves, so counting them would
  // count the same storage twice. Loop, RAM and optical devices are left out too, and an
  // unreadable folder gives an empty list.
  for (const auto& name : reader.list("sys/block").value_or(std::vector<std::string>{}))
    if (!starts_with_any(name, {"loop", "ram", "zram", "dm-", "md", "sr"})) out.push_back(name);
  return out;
}

scripts::ScriptOutcome collect_overview(const SourceReader& reader) {
  Providers providers;
  const auto vendor = dmi(reader, "sys_vendor");
  const auto product = dmi(reader, "product_name");
  const auto chassis = reader.number(std::string(kDmi) + "chassis_type");
  // Any one of the three values is enough for the class to count as answered.
  providers.set_if("Win32_ComputerSystem", vendor || product || chassis, "sysfs");
  const Json device{{"manufacturer", text_or_empty(vendor)},
                    {"model", text_or_empty(product)},
                    {"device_type", device_type_of_chassis(chassis)}};

  const auto release = os_release(reader);
  const auto kernel = reader.text("proc/sys/kernel/osrelease");
  const auto stat = reader.bytes("proc/stat", kTableBytes);
  const auto boot = stat ? boot_time_seconds(*stat) : std::nullopt;
  // os-release is named first because the caption and version come from it; the kernel release
  // alone gives only the build.
  providers.set("Win32_OperatingSystem", release ? "os-release" : kernel ? "procfs" : "unavailable");
  // The boot time is in seconds and is widened before it is multiplied: 1700000000 becomes
  // 1700000000000 ms. An unknown boot or installation time is null.
  const Json system{
      {"caption", release ? os_release_value(*release, "PRETTY_NAME").value_or("") : ""},
      {"version", release ? os_release_value(*release, "VERSION_ID").value_or("") : ""},
      {"build", text_or_empty(kernel)},
      {"architecture", is_64_bit(machine_type(reader)) ? "64-bit" : "32-bit"},
      {"install_at", ms_or_null(install_time(reader))},
      {"boot_at", boot ? Json(static_cast<std::int64_t>(*boot) * 1000) : Json(nullptr)}};

  const ProcFacts facts = proc_facts(reader);
  providers.set_if("Win32_Processor", facts.cpu.has_value(), "procfs");
  bool drm = false;
  // gpus_of sets drm, so it has to run before the provider is recorded.
  Json gpus = gpus_of(reader, drm);
  providers.set_if("Win32_VideoController", drm, "sysfs");
  Json disks = Json::array();
  for (const auto& name : physical_disk_names(reader)) {
    const std::string folder = "sys/block/" + name + "/";
    // sysfs counts a disk's size in 512-byte sectors whatever the disk's own block size is:
    // 1953525168 sectors are 1000204886016 bytes.
    disks.push_back(Json{{"model", reader.text(folder + "device/model").value_or("")},
                         {"size_bytes", reader.number(folder + "size").value_or(0) * 512}});
  }
  // The folder is tested, not the list, so a machine without physical disks still counts as
  // answered.
  providers.set_if("Win32_DiskDrive", reader.exists("sys/block"), "sysfs");
  Json volumes = Json::array();
  const auto mounted = local_volumes(reader);
  for (const auto& v : mounted.value_or(std::vector<Volume>{}))
    volumes.push_back(Json{{"id", v.mount_point}, {"size_bytes", v.size}, {"free_bytes", v.free}});
  // Judged by whether the mount table was read, so an empty volume list can still be an answer.
  providers.set_if("Win32_LogicalDisk", mounted.has_value(), "procfs");
  const Json core{{"cpu_name", facts.cpu ? facts.cpu->model_name : ""},
                  {"cpu_cores", facts.cpu ? cpu_cores(*facts.cpu) : 0},
                  {"cpu_threads", facts.cpu ? facts.cpu->processors : 0},
                  {"memory_total_bytes", facts.mem("MemTotal")},
                  {"memory_available_bytes", facts.available()},
                  {"gpus", std::move(gpus)},
                  {"disks", std::move(disks)},
                  {"volumes", std::move(volumes)}};

  const auto board_vendor = dmi(reader, "board_vendor");
  const auto board_name = dmi(reader, "board_name");
  const auto bios_version = dmi(reader, "bios_version");
  const auto bios_date = dmi(reader, "bios_date");
  providers.set_if("Win32_BaseBoard", board_vendor || board_name, "sysfs");
  providers.set_if("Win32_BIOS", bios_version || bios_date, "sysfs");
  // Read once, so that the present and ready fields describe the same moment.
  const TpmState tpm = read_tpm(reader);
  const Json firmware{{"mainboard", mainboard_text(board_vendor, board_name)},
                      {"bios_version", text_or_empty(bios_version)},
                      {"bios_release_at", ms_or_null(bios_date ? parse_bios_date(*bios_date) : std::nullopt)},
                      {"boot_mode", boot_mode(reader)},
                      {"secure_boot", secure_boot(reader)},
                      {"tpm_present", tpm.present},
                      {"tpm_ready", tpm.ready},
                      {"virtualization_enabled", virtualization(facts.cpu)}};
  // battery_status also records its provider, so this must come before providers.outcome.
  const Json battery{{"status", battery_status(reader, providers)}};
  return providers.outcome(Json{{"device", device},
                                {"system", system},
                                {"core", core},
                                {"firmware", firmware},
                                {"battery", battery}});
}

scripts::ScriptOutcome collect_cpu_memory(const SourceReader& reader) {
  Providers providers;
  const ProcFacts facts = proc_facts(reader);
  const auto smbios = smbios_table(reader);
  const auto& cpu = facts.cpu;
  // Both sums are in KiB, which is the unit of the two cache fields below.
  const auto [l2, l3] = package_caches(reader);
  // One answer, taken from the processor flags, fills both virtualization fields below.
  const bool virt = virtualization(cpu);
  // Every field has a fallback for an unread table. ept and npt are the Intel and AMD flags for
  // second-level address translation, and either one sets slat_extensions.
  const Json cpu_json{
      {"name", cpu ? cpu->model_name : ""},
      {"manufacturer", cpu ? cpu->vendor_id : ""},
      {"socket", smbios ? smbios->socket.value_or("") : ""},
      {"address_width", !cpu ? 0 : cpu->has_flag("lm") ? 64 : 32},
      {"cores", cpu ? cpu_cores(*cpu) : 0},
      {"threads", cpu ? cpu->processors : 0},
      {"max_clock_mhz", clock_mhz(reader, "cpuinfo_max_freq", cpu)},
      {"current_clock_mhz", clock_mhz(reader, "scaling_cur_freq", cpu)},
      {"l2_cache_kb", l2},
      {"l3_cache_kb", l3},
      {"virtualization_firmware_enabled", virt},
      {"vm_monitor_extensions", virt},
      {"slat_extensions", cpu && (cpu->has_flag("ept") || cpu->has_flag("npt"))}};
  Json modules = Json::array();
  if (smbios)
    for (const auto& m : smbios->memory_devices)
      modules.push_back(Json{{"slot", m.slot},
                             {"bank", m.bank},
                             {"manufacturer", m.manufacturer},
                             {"part_number", m.part_number},
                             {"capacity_bytes", m.capacity_bytes},
                             {"speed_mhz", m.speed_mhz},
                             {"configured_clock_mhz", m.configured_clock_mhz},
                             {"smbios_memory_type", m.memory_type}});
  // This points into smbios and copies nothing, so smbios must stay unchanged while array is in
  // use. It is null when the table is missing or describes no memory array.
  const auto* array = smbios && smbios->memory_array ? &*smbios->memory_array : nullptr;
  const Json memory{{"total_bytes", facts.mem("MemTotal")},
                    {"available_bytes", facts.available()},
                    {"slots_reported", array ? array->devices : 0},
                    {"error_correction_code", array ? array->error_correction : 0},
                    {"modules", std::move(modules)}};
  bool times_read = false;
  // This waits for the sample gap. The memory section above was built before the wait from the
  // same facts, so its available figure equals the one in current.
  Json current = live_stats(reader, facts, times_read);
  set_live_providers(providers, cpu.has_value(), times_read, facts);
  // The array and the modules are judged apart: a table without an array record can still list
  // modules.
  providers.set_if("Win32_PhysicalMemoryArray", array != nullptr, "smbios");
  providers.set_if("Win32_PhysicalMemory", smbios.has_value(), "smbios");
  return providers.outcome(Json{{"cpu", cpu_json}, {"memory", memory}, {"current", std::move(current)}});
}

scripts::ScriptOutcome collect_cpu_memory_live(const SourceReader& reader) {
  Providers providers;
  // Only meminfo is filled in. The live view shows no processor description, so cpuinfo is not
  // read and facts.cpu stays empty.
  ProcFacts facts;
  facts.meminfo = reader.bytes("proc/meminfo");
  bool times_read = false;
  Json stats = live_stats(reader, facts, times_read);
  // The processor's load is the same times.
  set_live_providers(providers, times_read, times_read, facts);
  return providers.outcome(stats);
}

scripts::ScriptOutcome collect_mainboard_firmware(const SourceReader& reader) {
  Providers providers;
  const auto board_vendor = dmi(reader, "board_vendor");
  const auto board_name = dmi(reader, "board_name");
  const auto board_version = dmi(reader, "board_version");
  // The status below says "OK" when at least one board field was read; it is not a health check.
  const bool board = board_vendor || board_name || board_version;
  providers.set_if("Win32_BaseBoard", board, "sysfs");
  const Json board_json{{"manufacturer", text_or_empty(board_vendor)},
                        {"product", text_or_empty(board_name)},
                        {"version", text_or_empty(board_version)},
                        {"status", board ? "OK" : ""}};

  const auto bios_vendor = dmi(reader, "bios_vendor");
  const auto bios_version = dmi(reader, "bios_version");
  const auto bios_date = dmi(reader, "bios_date");
  providers.set_if("Win32_BIOS", bios_vendor || bios_version || bios_date, "sysfs");
  // The entry point is a small fixed structure, 24 or 31 bytes long depending on its form, so 64
  // bytes are enough.
  const auto entry = reader.bytes("sys/firmware/dmi/tables/smbios_entry_point", 64);
  // Without a usable entry point the version is given as 0.0.
  const auto version = entry ? read_smbios_entry_point(*entry) : std::nullopt;
  const Json firmware{{"manufacturer", text_or_empty(bios_vendor)},
                      {"bios_version", text_or_empty(bios_version)},
                      {"release_at", ms_or_null(bios_date ? parse_bios_date(*bios_date) : std::nullopt)},
                      {"smbios_major", version ? version->major : 0},
                      {"smbios_minor", version ? version->minor : 0},
                      {"boot_mode", boot_mode(reader)}};

  const auto cpuinfo = reader.bytes("proc/cpuinfo", kTableBytes);
  // The table is parsed here without proc_facts because this view shows no memory figures.
  const std::optional<CpuInfo> cpu = cpuinfo ? std::optional(parse_cpuinfo(*cpuinfo)) : std::nullopt;
  providers.set_if("Win32_Processor", cpu.has_value(), "procfs");
  const TpmState tpm = read_tpm(reader);
  const Json security{{"secure_boot", secure_boot(reader)},
                      {"tpm_present", tpm.present},
                      {"tpm_ready", tpm.ready},
                      {"tpm_manufacturer", tpm.manufacturer},
                      {"virtualization_enabled", virtualization(cpu)}};

  const auto chassis_type = reader.number(std::string(kDmi) + "chassis_type");
  const auto vendor = dmi(reader, "sys_vendor");
  const auto product = dmi(reader, "product_name");
  // The chassis type counts for the enclosure alone here, whereas collect_overview lets it answer
  // for the computer system.
  providers.set_if("Win32_SystemEnclosure", chassis_type.has_value(), "sysfs");
  providers.set_if("Win32_ComputerSystem", vendor || product, "sysfs");
  Json types = Json::array();
  // The raw chassis number goes out as an array of one, or an empty array when it is unknown;
  // collect_overview gives a device type instead.
  if (chassis_type) types.push_back(*chassis_type);
  const Json chassis{{"types", std::move(types)}, {"manufacturer", text_or_empty(vendor)},
                     {"model", text_or_empty(product)}};

  auto functions = read_pci_functions(reader, gpu_display::read_pci_ids(reader.env(), reader.sources().root));
  providers.set_if("Win32_PnPEntity", functions.has_value(), "sysfs");
  // functions itself is kept, as it tells an unreadable PCI folder from an empty one; this copy is
  // what gets sorted.
  std::vector<PciFunction> sorted = functions.value_or(std::vector<PciFunction>{});
  // Orders by class, then by name, both without regard to ASCII case. Functions equal in both keep
  // the order in which they were read, so the same machine gives the same list. Lower-casing both
  // sides is needed for a consistent order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PciFunction& a, const PciFunction& b) {
    const std::string ac = base::ascii_lower(a.pnp_class), bc = base::ascii_lower(b.pnp_class);
    if (ac != bc) return ac < bc;
    return base::ascii_lower(a.name) < base::ascii_lower(b.name);
  });
  std::vector<Json> items;
  for (const auto& f : sorted)
    items.push_back(Json{{"name", f.name},
                         {"manufacturer", f.manufacturer},
                         {"pnp_class", f.pnp_class},
                         {"status", f.driver_bound ? "OK" : "Error"},
                         // 28: the device has no driver.
                         {"problem_code", f.driver_bound ? 0 : 28}});
  // These must match the field names of the items built above.
  static constexpr std::string_view kKeys[] = {"pnp_class", "name", "manufacturer", "status", "problem_code"};
  return providers.outcome(Json{{"board", board_json},
                                {"firmware", firmware},
                                {"security", security},
                                {"chassis", chassis},
                                {"pci_devices", group_devices(items, kKeys)}});
}

void register_hardware_collectors(scripts::CollectorRegistry& registry, HardwareSources sources) {
  using Work = scripts::ScriptOutcome (*)(const SourceReader&);
  // The array lives only during this call, so each callback below copies its function pointer out
  // of it.
  const std::pair<std::string_view, Work> kCollectors[] = {
      {scripts::kHardwareOverviewScript, &collect_overview},
      {scripts::kCpuMemoryScript, &collect_cpu_memory},
      {scripts::kCpuMemoryLiveScript, &collect_cpu_memory_live},
      {scripts::kMainboardFirmwareScript, &collect_mainboard_firmware},
      {scripts::kPowerSensorsScript, &collect_power_sensors},
      {scripts::kStorageHealthScript, &collect_storage_health},
      {scripts::kNetworkDevicesScript, &collect_network_devices},
  };
  for (const auto& [id, work] : kCollectors) {
    // The sources are copied into every callback, because the registry calls them after this
    // function has returned.
    registry.add(std::string(id), [sources, work](const scripts::CollectorContext& context) {
      os::Env& env = context.env;
      // The reader is built inside the limited work, so it lives exactly as long as the collector
      // that uses it. sources is copied in once more, but env is held by reference and must
      // outlive the work.
      return run_within(env, sources.time_limit, [&env, sources, work] {
        const SourceReader reader(env, sources);
        return work(reader);
      });
    });
  }
}

}  // namespace native_runtime::system::hardware
