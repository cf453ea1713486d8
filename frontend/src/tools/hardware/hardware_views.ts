// The hardware views' answers (as the contract's readers hand them over)
// turned into what the page shows: sections of facts and tables, where an
// empty text, a zero size or a null figure shows as unknown, with sizes,
// clocks and temperatures in the interface's forms.
import type { CpuMemoryInfo, CpuMemoryLiveStats, DeviceGroup, HardwareOverview, MainboardFirmwareInfo, NetworkDevicesInfo, PciDeviceGroup, PowerSensorsInfo, StorageDisk, StorageHealthInfo } from "../../client";
import { formatBytes, formatCount, formatDateTime } from "../../shared/format";

// A text the page translates (a key of the hardware strings with its
// parameters) or a value shown as it is.
export type Text = { key: string; params?: Record<string, string | number> } | { raw: string };

export interface FactSection {
  kind: "facts";
  title: string;  // key under hardware.sections
  probe: string;
  rows: { label: string; value: Text }[];  // label: key under hardware.labels
}

export interface TableSection {
  kind: "table";
  title: string;
  probe: string;
  columns: string[];  // keys under hardware.labels
  rows: Text[][];
  empty: string;  // key under hardware.empty
}

export type Section = FactSection | TableSection;

const raw = (value: string): Text => ({ raw: value });
const key = (k: string, params?: Record<string, string | number>): Text => ({ key: k, params });
const UNKNOWN = key("unknown");

export const text = (v: string): Text => (v.trim() ? raw(v.trim()) : UNKNOWN);
export const bytes = (n: number): Text => (n > 0 ? raw(formatBytes(n)) : UNKNOWN);
export const count = (n: number): Text => raw(formatCount(n));
export const yesNo = (v: boolean): Text => key(v ? "yes" : "no");
export const moment = (ms: number | null): Text => (ms !== null ? raw(formatDateTime(ms)) : UNKNOWN);

export function mhz(n: number | null): Text {
  if (n === null || n <= 0) return UNKNOWN;
  return n >= 1000 ? key("ghz", { value: (Math.round(n / 10) / 100).toFixed(2) }) : key("mhz", { value: n });
}

export function cacheKb(n: number): Text {
  return n > 0 ? raw(formatBytes(n * 1024)) : UNKNOWN;
}

export function celsius(n: number | null): Text {
  return n === null ? UNKNOWN : key("celsius", { value: n.toFixed(1) });
}

export function percent(n: number | null): Text {
  return n === null ? UNKNOWN : key("percent", { value: Math.round(n) });
}

// Enumerated answers of the native side shown in the page's words where the
// page knows the value; others as they came.
function known(prefix: string, value: string, values: readonly string[]): Text {
  const v = value.trim();
  if (!v) return UNKNOWN;
  return values.includes(v) ? key(`${prefix}.${v}`) : raw(v);
}

// What the page knows about the program's process when it reads a view.
export interface ViewContext {
  // Whether the program runs with administrator rights (null: not known).
  admin: boolean | null;
}
const NO_CONTEXT: ViewContext = { admin: null };

// The states the native views report, in the page's words; "Unknown" is the
// page's own unknown.
const STATES = ["OK", "Error", "Up", "Disconnected", "Healthy", "Unhealthy", "Online", "Offline"] as const;
export function state(value: string): Text {
  const v = value.trim();
  if (!v || v === "Unknown") return UNKNOWN;
  return (STATES as readonly string[]).includes(v) ? key(`state.${v}`) : raw(v);
}

// The power profiles the settings page names too.
const PLANS = ["balanced", "power-saver", "performance"] as const;

const DEVICE_TYPES = ["desktop", "laptop", "workstation", "server", "other"] as const;
const BOOT_MODES = ["uefi", "legacy_or_unavailable"] as const;
const SECURE_BOOT = ["enabled", "disabled", "unavailable"] as const;
const BATTERY = ["present", "not_detected"] as const;
const BATTERY_STATES = ["other", "unknown", "fully_charged", "low", "critical", "charging", "charging_high", "charging_low", "charging_critical", "undefined", "partially_charged"] as const;

export function overviewSections(a: HardwareOverview): Section[] {
  const { device, system, core, firmware, battery } = a;
  return [
    { kind: "facts", title: "device", probe: "hw-device", rows: [
      { label: "manufacturer", value: text(device.manufacturer) },
      { label: "model", value: text(device.model) },
      { label: "deviceType", value: known("deviceType", device.device_type, DEVICE_TYPES) },
      { label: "battery", value: known("battery", battery.status, BATTERY) },
    ] },
    { kind: "facts", title: "system", probe: "hw-system", rows: [
      { label: "os", value: text(system.caption) },
      { label: "version", value: text(system.version) },
      { label: "kernel", value: text(system.build) },
      { label: "architecture", value: text(system.architecture) },
      { label: "installed", value: moment(system.install_at) },
      { label: "booted", value: moment(system.boot_at) },
    ] },
    { kind: "facts", title: "core", probe: "hw-core", rows: [
      { label: "processor", value: text(core.cpu_name) },
      { label: "coresThreads", value: key("coresThreads", { cores: core.cpu_cores, threads: core.cpu_threads }) },
      { label: "memory", value: key("memoryOf", { available: formatBytes(core.memory_available_bytes), total: formatBytes(core.memory_total_bytes) }) },
    ] },
    { kind: "table", title: "gpus", probe: "hw-gpus", columns: ["name", "driver"], empty: "gpus",
      rows: core.gpus.map((g) => [text(g.name), text(g.driver_version)]) },
    { kind: "table", title: "disks", probe: "hw-disks", columns: ["model", "size"], empty: "disks",
      rows: core.disks.map((d) => [text(d.model), bytes(d.size_bytes)]) },
    { kind: "table", title: "volumes", probe: "hw-volumes", columns: ["volume", "size", "free"], empty: "volumes",
      rows: core.volumes.map((v) => [text(v.id), bytes(v.size_bytes), bytes(v.free_bytes)]) },
    { kind: "facts", title: "firmware", probe: "hw-firmware", rows: [
      { label: "mainboard", value: text(firmware.mainboard) },
      { label: "biosVersion", value: text(firmware.bios_version) },
      { label: "biosDate", value: moment(firmware.bios_release_at) },
      { label: "bootMode", value: known("bootMode", firmware.boot_mode, BOOT_MODES) },
      { label: "secureBoot", value: known("secureBoot", firmware.secure_boot, SECURE_BOOT) },
      { label: "tpm", value: tpm(firmware.tpm_present, firmware.tpm_ready) },
      { label: "virtualization", value: yesNo(firmware.virtualization_enabled) },
    ] },
  ];
}

function tpm(present: boolean, ready: boolean): Text {
  if (!present) return key("tpm.absent");
  return key(ready ? "tpm.ready" : "tpm.notReady");
}

// The CPU page's live line: a live sample replaces the four figures of
// `current` (a sample of the wrong shape never gets here: its reader refuses
// it and the last figures stay).
export function mergeLive(info: CpuMemoryInfo, live: CpuMemoryLiveStats): CpuMemoryInfo {
  const { cpu_usage_percent, memory_available_bytes, committed_bytes, commit_limit_bytes } = live;
  return { ...info, current: { cpu_usage_percent, memory_available_bytes, committed_bytes, commit_limit_bytes } };
}

// Memory modules come from the firmware's tables, which only an
// administrator may read.
function modulesEmpty(answer: CpuMemoryInfo, context: ViewContext): string {
  const source = answer.providers["root\\cimv2:Win32_PhysicalMemory"];
  return source === "unavailable" && context.admin !== true ? "modules" : "modulesUnlisted";
}

export function cpuMemorySections(a: CpuMemoryInfo, context: ViewContext = NO_CONTEXT): Section[] {
  const { cpu, memory, current } = a;
  return [
    { kind: "facts", title: "load", probe: "hw-load", rows: [
      { label: "cpuUsage", value: percent(current.cpu_usage_percent) },
      { label: "memoryAvailable", value: bytes(current.memory_available_bytes) },
      { label: "committed", value: key("ofLimit", { used: formatBytes(current.committed_bytes), limit: formatBytes(current.commit_limit_bytes) }) },
    ] },
    { kind: "facts", title: "cpu", probe: "hw-cpu", rows: [
      { label: "processor", value: text(cpu.name) },
      { label: "manufacturer", value: text(cpu.manufacturer) },
      { label: "socket", value: text(cpu.socket) },
      { label: "coresThreads", value: key("coresThreads", { cores: cpu.cores, threads: cpu.threads }) },
      { label: "addressWidth", value: cpu.address_width ? key("bits", { value: cpu.address_width }) : UNKNOWN },
      { label: "maxClock", value: mhz(cpu.max_clock_mhz) },
      { label: "currentClock", value: mhz(cpu.current_clock_mhz) },
      { label: "l2", value: cacheKb(cpu.l2_cache_kb) },
      { label: "l3", value: cacheKb(cpu.l3_cache_kb) },
      { label: "virtualization", value: yesNo(cpu.virtualization_firmware_enabled) },
      { label: "vmExtensions", value: yesNo(cpu.vm_monitor_extensions) },
      { label: "slat", value: yesNo(cpu.slat_extensions) },
    ] },
    { kind: "facts", title: "memory", probe: "hw-memory", rows: [
      { label: "memoryTotal", value: bytes(memory.total_bytes) },
      { label: "memoryAvailable", value: bytes(memory.available_bytes) },
      { label: "slots", value: memory.slots_reported ? count(memory.slots_reported) : UNKNOWN },
    ] },
    { kind: "table", title: "modules", probe: "hw-modules", columns: ["slot", "manufacturer", "partNumber", "capacity", "speed"], empty: modulesEmpty(a, context),
      rows: memory.modules.map((m) => [text(m.slot), text(m.manufacturer), text(m.part_number), bytes(m.capacity_bytes), mhz(m.configured_clock_mhz || m.speed_mhz)]) },
  ];
}

const deviceRows = (items: DeviceGroup[]) =>
  items.map((d) => [text(d.name), text(d.manufacturer), state(d.status), count(d.count)]);

export function mainboardSections(a: MainboardFirmwareInfo): Section[] {
  const { board, firmware, security, chassis } = a;
  const major = firmware.smbios_major;
  return [
    { kind: "facts", title: "board", probe: "hw-board", rows: [
      { label: "manufacturer", value: text(board.manufacturer) },
      { label: "product", value: text(board.product) },
      { label: "version", value: text(board.version) },
      { label: "chassis", value: text([chassis.manufacturer.trim(), chassis.model.trim()].filter(Boolean).join(" ")) },
    ] },
    { kind: "facts", title: "firmware", probe: "hw-bios", rows: [
      { label: "manufacturer", value: text(firmware.manufacturer) },
      { label: "biosVersion", value: text(firmware.bios_version) },
      { label: "biosDate", value: moment(firmware.release_at) },
      { label: "smbios", value: major > 0 ? raw(`${major}.${firmware.smbios_minor}`) : UNKNOWN },
      { label: "bootMode", value: known("bootMode", firmware.boot_mode, BOOT_MODES) },
    ] },
    { kind: "facts", title: "security", probe: "hw-security", rows: [
      { label: "secureBoot", value: known("secureBoot", security.secure_boot, SECURE_BOOT) },
      { label: "tpm", value: tpm(security.tpm_present, security.tpm_ready) },
      { label: "tpmMaker", value: text(security.tpm_manufacturer) },
      { label: "virtualization", value: yesNo(security.virtualization_enabled) },
    ] },
    { kind: "table", title: "pci", probe: "hw-pci", columns: ["name", "class", "manufacturer", "status", "count"], empty: "pci",
      rows: a.pci_devices.map((d) => [text(d.name), d.pnp_class.trim() === "Unknown" ? UNKNOWN : text(d.pnp_class), text(d.manufacturer), deviceStatus(d), count(d.count)]) },
  ];
}

function deviceStatus(d: PciDeviceGroup): Text {
  const code = d.problem_code;
  // 28: no driver is bound to the device.
  if (code === 28) return key("noDriver");
  if (code !== 0) return key("problem", { code });
  return state(d.status);
}

// "SSD · NVMe"; what the system could not tell is left out.
function diskKind(d: StorageDisk): Text {
  const parts = [d.media_type.trim(), d.bus_type.trim()].filter((p) => p && p !== "Unspecified" && p !== "Unknown");
  if (parts.length === 0) return UNKNOWN;
  if (parts.includes("Virtual")) {
    const rest = parts.filter((p) => p !== "Virtual").join(" · ");
    return rest ? key("virtualDiskOf", { kind: rest }) : key("virtualDisk");
  }
  return raw(parts.join(" · "));
}

export function storageSections(a: StorageHealthInfo): Section[] {
  return [
    { kind: "table", title: "disks", probe: "hw-storage-disks", columns: ["name", "kind", "size", "health", "temperature", "wear", "powerOn"], empty: "disks",
      rows: a.disks.map((d) => {
        const r = d.reliability;
        return [text(d.friendly_name), diskKind(d), bytes(d.size_bytes),
          state(d.health_status), celsius(r.temperature_c), percent(r.wear_percent),
          r.power_on_hours === null ? UNKNOWN : key("hours", { value: formatCount(r.power_on_hours) })];
      }) },
    { kind: "table", title: "volumes", probe: "hw-storage-volumes", columns: ["volume", "fileSystem", "size", "free", "health"], empty: "volumes",
      rows: a.volumes.map((v) => [text(v.drive_letter), text(v.file_system), bytes(v.size_bytes), bytes(v.free_bytes), state(v.health_status)]) },
  ];
}

export function devicesSections(a: NetworkDevicesInfo): Section[] {
  const columns = ["name", "manufacturer", "status", "count"];
  return [
    { kind: "table", title: "network", probe: "hw-network", columns: ["name", "description", "status", "speed"], empty: "network",
      rows: a.network_adapters.map((n) => [text(n.name), text(n.description), state(n.status), text(n.link_speed)]) },
    { kind: "table", title: "bluetooth", probe: "hw-bluetooth", columns, empty: "devices", rows: deviceRows(a.bluetooth_devices) },
    { kind: "table", title: "audio", probe: "hw-audio", columns, empty: "devices", rows: deviceRows(a.audio_devices) },
    { kind: "table", title: "usb", probe: "hw-usb", columns, empty: "devices", rows: deviceRows(a.usb_devices) },
    { kind: "table", title: "cameras", probe: "hw-cameras", columns, empty: "devices", rows: deviceRows(a.cameras) },
  ];
}

export function powerSections(a: PowerSensorsInfo): Section[] {
  const plan = a.power_plan;
  return [
    { kind: "facts", title: "plan", probe: "hw-plan", rows: [
      { label: "plan", value: plan.active === true ? known("plans", plan.name, PLANS) : key("noPlan") },
    ] },
    { kind: "table", title: "batteries", probe: "hw-batteries", columns: ["name", "status", "charge", "runTime", "batteryHealth"], empty: "batteries",
      rows: a.batteries.map((b) => [text(b.name), known("batteryState", b.status, BATTERY_STATES),
        percent(b.charge_percent),
        b.estimated_run_time_min === null ? UNKNOWN : key("minutes", { value: b.estimated_run_time_min }),
        percent(b.health_percent)]) },
    { kind: "table", title: "thermal", probe: "hw-thermal", columns: ["name", "temperature", "critical", "passive"], empty: "thermal",
      rows: a.thermal_zones.map((z) => [text(z.name), celsius(z.current_c), celsius(z.critical_c), celsius(z.passive_c)]) },
    { kind: "table", title: "fans", probe: "hw-fans", columns: ["name", "status", "fanSpeed"], empty: "fans",
      rows: a.fans.map((f) => [text(f.name), state(f.status), f.desired_speed_rpm === null ? UNKNOWN : key("rpm", { value: f.desired_speed_rpm })]) },
  ];
}
