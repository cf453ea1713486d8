import { describe, expect, it } from "vitest";
import { setLang, translate } from "../src/shared/i18n/i18n";
import { celsius, cpuMemorySections, devicesSections, mainboardSections, mergeLive, mhz, overviewSections, powerSections, storageSections, type Section, type Text } from "../src/tools/hardware/hardware_views";
import { LIVE_EVERY_MS, pollLive, type PollTimers } from "../src/tools/hardware/live_poll";
import { HARDWARE_VIEWS } from "../src/tools/hardware/views";
import type { CpuMemoryInfo, HardwareOverview, MainboardFirmwareInfo, NetworkDevicesInfo, PowerSensorsInfo, StorageDisk, StorageHealthInfo } from "../src/client";
import { readCpuMemoryInfo, readCpuMemoryLiveStats, readHardwareOverview, readMainboardFirmwareInfo, readNetworkDevicesInfo, readPowerSensorsInfo, readStorageHealthInfo } from "../src/client/generated/readers";

// Answers with every member the collectors write, blank; tests fill in theirs.
const OVERVIEW: HardwareOverview = {
  device: { manufacturer: "", model: "", device_type: "other" },
  system: { caption: "", version: "", build: "", architecture: "64-bit", install_at: null, boot_at: null },
  core: { cpu_name: "", cpu_cores: 0, cpu_threads: 0, memory_total_bytes: 0, memory_available_bytes: 0, gpus: [], disks: [], volumes: [] },
  firmware: { mainboard: "", bios_version: "", bios_release_at: null, boot_mode: "uefi", secure_boot: "unavailable", tpm_present: false, tpm_ready: false, virtualization_enabled: false },
  battery: { status: "not_detected" }, providers: {},
};
const CPU_MEMORY: CpuMemoryInfo = {
  cpu: { name: "", manufacturer: "", socket: "", address_width: 64, cores: 0, threads: 0, max_clock_mhz: 0, current_clock_mhz: 0, l2_cache_kb: 0, l3_cache_kb: 0,
    virtualization_firmware_enabled: false, vm_monitor_extensions: false, slat_extensions: false },
  memory: { total_bytes: 0, available_bytes: 0, slots_reported: 0, error_correction_code: 0, modules: [] },
  current: { cpu_usage_percent: 0, memory_available_bytes: 0, committed_bytes: 0, commit_limit_bytes: 0 }, providers: {},
};
const MAINBOARD: MainboardFirmwareInfo = {
  board: { manufacturer: "", product: "", version: "", status: "" },
  firmware: { manufacturer: "", bios_version: "", release_at: null, smbios_major: 0, smbios_minor: 0, boot_mode: "uefi" },
  security: { secure_boot: "unavailable", tpm_present: false, tpm_ready: false, tpm_manufacturer: "", virtualization_enabled: false },
  chassis: { types: [], manufacturer: "", model: "" }, pci_devices: [], providers: {},
};
const STORAGE: StorageHealthInfo = { disks: [], volumes: [] };
const DEVICES: NetworkDevicesInfo = { network_adapters: [], bluetooth_devices: [], audio_devices: [], usb_devices: [], cameras: [], providers: {} };
const POWER: PowerSensorsInfo = { power_plan: { name: "", caption: "", active: false }, batteries: [], thermal_zones: [], fans: [], providers: {} };
const disk = (d: Partial<StorageDisk>): StorageDisk => ({ number: 0, friendly_name: "", media_type: "Unspecified", bus_type: "Unknown", size_bytes: 0,
  firmware_version: "", partition_style: "", health_status: "Unknown", operational_status: "Online", is_system: false, is_boot: false, is_offline: false,
  reliability: { temperature_c: null, wear_percent: null, power_on_hours: null, read_errors_total: null, write_errors_total: null }, ...d });

const show = (value: Text) => ("raw" in value ? value.raw : translate("en", `hardware.values.${value.key}` as never, value.params));
const facts = (sections: Section[], probe: string) => {
  const section = sections.find((s) => s.probe === probe);
  if (!section || section.kind !== "facts") throw new Error(probe);
  return Object.fromEntries(section.rows.map((r) => [r.label, show(r.value)]));
};
const table = (sections: Section[], probe: string) => {
  const section = sections.find((s) => s.probe === probe);
  if (!section || section.kind !== "table") throw new Error(probe);
  return section.rows.map((row) => row.map(show));
};

setLang("en");

describe("hardware answers", () => {
  it("reads an overview, with unknown in place of what is blank", () => {
    const answer = readHardwareOverview({
      device: { manufacturer: "ACME", model: "", device_type: "laptop" },
      system: { caption: "Debian GNU/Linux 12 (bookworm)", version: "12", build: "6.1.0", architecture: "64-bit", install_at: null, boot_at: 1700000000000 },
      core: { cpu_name: "Example CPU", cpu_cores: 4, cpu_threads: 8, memory_total_bytes: 17179869184, memory_available_bytes: 8589934592,
        gpus: [], disks: [{ model: "Disk", size_bytes: 1000204886016 }], volumes: [{ id: "/", size_bytes: 0, free_bytes: 1024 }] },
      firmware: { mainboard: "", bios_version: "", bios_release_at: null, boot_mode: "uefi", secure_boot: "unavailable", tpm_present: true, tpm_ready: false, virtualization_enabled: false },
      battery: { status: "not_detected" }, providers: {},
    });
    const sections = overviewSections(answer);
    expect(facts(sections, "hw-device")).toEqual({ manufacturer: "ACME", model: "unknown", deviceType: "laptop", battery: "none" });
    expect(facts(sections, "hw-core").coresThreads).toBe("4 cores, 8 threads");
    expect(facts(sections, "hw-core").memory).toBe("8.0 GB free of 16 GB");
    expect(facts(sections, "hw-system").installed).toBe("unknown");
    expect(table(sections, "hw-disks")).toEqual([["Disk", "932 GB"]]);
    expect(table(sections, "hw-volumes")).toEqual([["/", "unknown", "1.0 KB"]]);
    expect(facts(sections, "hw-firmware")).toMatchObject({ bootMode: "UEFI", secureBoot: "not readable", tpm: "present, not ready", virtualization: "no" });
    expect(() => readHardwareOverview("not an object")).toThrow("HardwareOverview: expected an object, got a string");
  });

  it("reads the overview the collector writes for a laptop", () => {
    // The collector's held answer for its laptop tree, as the wire carries it.
    const answer = readHardwareOverview(JSON.parse(
      '{"device":{"manufacturer":"ACME","model":"Book 14","device_type":"laptop"},' +
      '"system":{"caption":"Debian GNU/Linux 12 (bookworm)","version":"12","build":"6.1.0-test",' +
      '"architecture":"64-bit","install_at":null,"boot_at":1700000000000},' +
      '"core":{"cpu_name":"Test CPU @ 3.00GHz","cpu_cores":8,"cpu_threads":16,' +
      '"memory_total_bytes":16694738944,"memory_available_bytes":8318418944,' +
      '"gpus":[{"name":"Intel Corporation Alder Lake-P GT1 [UHD Graphics]","driver_version":"6.1.0-test"}],' +
      '"disks":[{"model":"Samsung SSD 980 PRO 1TB","size_bytes":1000204886016}],"volumes":[]},' +
      '"firmware":{"mainboard":"ACME B14-MB","bios_version":"1.07","bios_release_at":1622505600000,' +
      '"boot_mode":"legacy_or_unavailable","secure_boot":"unavailable","tpm_present":false,' +
      '"tpm_ready":false,"virtualization_enabled":true},"battery":{"status":"not_detected"},' +
      '"providers":{"root\\\\cimv2:Win32_BIOS":"sysfs"}}'));
    expect(facts(overviewSections(answer), "hw-device")).toEqual({ manufacturer: "ACME", model: "Book 14", deviceType: "laptop", battery: "none" });
    expect(answer.providers).toEqual({ "root\\cimv2:Win32_BIOS": "sysfs" });
  });

  it("holds each blank answer against the contract", () => {
    expect(() => [readHardwareOverview(OVERVIEW), readCpuMemoryInfo(CPU_MEMORY), readMainboardFirmwareInfo(MAINBOARD),
      readStorageHealthInfo({ ...STORAGE, disks: [disk({})] }), readNetworkDevicesInfo(DEVICES), readPowerSensorsInfo(POWER)]).not.toThrow();
    expect(() => readStorageHealthInfo({ disks: [{ ...disk({}), reliability: {} }], volumes: [] }))
      .toThrow("StorageHealthInfo.disks[0].reliability.temperature_c: expected a value, got nothing");
  });

  it("replaces the live figures with a sample; the reader refuses a sample of another shape", () => {
    const info = readCpuMemoryInfo({ ...CPU_MEMORY, cpu: { ...CPU_MEMORY.cpu, name: "x" },
      current: { cpu_usage_percent: 10, memory_available_bytes: 5, committed_bytes: 6, commit_limit_bytes: 7 } });
    const merged = mergeLive(info, readCpuMemoryLiveStats({ cpu_usage_percent: 75, memory_available_bytes: 4, committed_bytes: 8, commit_limit_bytes: 7, providers: {} }));
    expect(merged.current).toEqual({ cpu_usage_percent: 75, memory_available_bytes: 4, committed_bytes: 8, commit_limit_bytes: 7 });
    expect(merged.cpu.name).toBe("x");
    expect(info.current.cpu_usage_percent).toBe(10);
    expect(facts(cpuMemorySections(merged), "hw-load").cpuUsage).toBe("75 %");
    expect(() => readCpuMemoryLiveStats({ cpu_usage_percent: 75, memory_available_bytes: 4, committed_bytes: "8", commit_limit_bytes: 7, providers: {} }))
      .toThrow("CpuMemoryLiveStats.committed_bytes: expected an integer of 0 or more, got a string");
  });

  it.each([
    [mhz(3400), "3.40 GHz"], [mhz(800), "800 MHz"], [mhz(0), "unknown"], [mhz(null), "unknown"],
    [celsius(26.9), "26.9 °C"], [celsius(-5), "-5.0 °C"], [celsius(null), "unknown"],
  ])("formats %j as %s", (value, expected) => {
    expect(show(value)).toBe(expected);
  });

  it("shows a PCI group with a driver problem by its code, and groups by count", () => {
    const sections = mainboardSections({ ...MAINBOARD, pci_devices: [
      { name: "USB controller", manufacturer: "Intel", pnp_class: "USB", status: "OK", problem_code: 0, count: 11 },
      { name: "USB controller", manufacturer: "Intel", pnp_class: "USB", status: "Error", problem_code: 28, count: 1 },
    ], firmware: { ...MAINBOARD.firmware, smbios_major: 3, smbios_minor: 4 } });
    expect(table(sections, "hw-pci")).toEqual([["USB controller", "USB", "Intel", "working", "11"], ["USB controller", "USB", "Intel", "no driver loaded", "1"]]);
    expect(facts(sections, "hw-bios").smbios).toBe("3.4");
  });

  it("reads batteries and temperatures, null as unknown", () => {
    const sections = powerSections({ ...POWER, power_plan: { name: "balanced", caption: "", active: true },
      batteries: [{ name: "BAT0", status: "charging", status_code: 6, charge_percent: 80, estimated_run_time_min: null,
        design_capacity_mwh: 50000, full_charge_capacity_mwh: 42000, health_percent: 84 }],
      thermal_zones: [{ name: "ACPI Thermal Zone 1", source: "acpi", current_c: 26.9, critical_c: null, passive_c: 40.1 }], fans: [] });
    expect(facts(sections, "hw-plan").plan).toBe("Balanced");
    expect(table(sections, "hw-batteries")).toEqual([["BAT0", "charging", "80 %", "unknown", "84 %"]]);
    expect(table(sections, "hw-thermal")).toEqual([["ACPI Thermal Zone 1", "26.9 °C", "unknown", "40.1 °C"]]);
    expect(table(sections, "hw-fans")).toEqual([]);
  });

  it("shows the native states, disk kinds and plans in the page's words", () => {
    setLang("zh");
    try {
      const zh = (value: Text) => ("raw" in value ? value.raw : translate("zh", `hardware.values.${value.key}` as never, value.params));
      const storage = storageSections({
        disks: [disk({ friendly_name: "QEMU HARDDISK", media_type: "Unspecified", bus_type: "Virtual", health_status: "Unknown" }),
          disk({ friendly_name: "Disk", media_type: "SSD", bus_type: "NVMe", health_status: "Healthy" }),
          disk({ friendly_name: "Old", media_type: "HDD", bus_type: "Unknown", health_status: "Unhealthy" })],
        volumes: [{ drive_letter: "/", file_system: "ext4", size_bytes: 1, free_bytes: 1, health_status: "Healthy" }],
      });
      const disks = storage[0].kind === "table" ? storage[0].rows.map((r) => [zh(r[1]), zh(r[3])]) : [];
      expect(disks).toEqual([["虚拟磁盘", "未知"], ["SSD · NVMe", "良好"], ["HDD", "有问题"]]);
      const devices = devicesSections({ ...DEVICES, network_adapters: [{ name: "eth0", description: "", status: "Up", link_speed: "1 Gbps", physical: true },
        { name: "wlan0", description: "", status: "Disconnected", link_speed: "", physical: true }] });
      expect(devices[0].kind === "table" && devices[0].rows.map((r) => zh(r[2]))).toEqual(["已连接", "未连接"]);
      const plan = powerSections({ ...POWER, power_plan: { name: "power-saver", caption: "power-saver", active: true } });
      expect(plan[0].kind === "facts" && zh(plan[0].rows[0].value)).toBe("节能");
      const pci = mainboardSections({ ...MAINBOARD, pci_devices: [{ name: "x", pnp_class: "Unknown", manufacturer: "y", status: "Error", problem_code: 28, count: 1 }] });
      expect(pci[3].kind === "table" && pci[3].rows[0].map(zh)).toEqual(["x", "未知", "y", "没有加载驱动程序", "1"]);
    } finally {
      setLang("en");
    }
  });

  it("says why there are no memory modules", () => {
    const unread = { ...CPU_MEMORY, providers: { "root\\cimv2:Win32_PhysicalMemory": "unavailable" } };
    const read = { ...CPU_MEMORY, providers: { "root\\cimv2:Win32_PhysicalMemory": "smbios" } };
    const empty = (sections: Section[]) => sections.find((s) => s.probe === "hw-modules")?.kind === "table"
      ? (sections.find((s) => s.probe === "hw-modules") as { empty: string }).empty : "";
    expect(empty(cpuMemorySections(unread, { admin: false }))).toBe("modules");
    expect(empty(cpuMemorySections(unread, { admin: true }))).toBe("modulesUnlisted");
    expect(empty(cpuMemorySections(read, { admin: false }))).toBe("modulesUnlisted");
  });

  it("has every string it uses in both languages", () => {
    const all: Section[] = [];
    all.push(...overviewSections(OVERVIEW), ...cpuMemorySections(CPU_MEMORY), ...mainboardSections(MAINBOARD), ...powerSections(POWER),
      ...storageSections(STORAGE), ...devicesSections(DEVICES));
    for (const lang of ["en", "zh"] as const) {
      for (const s of all) {
        expect(translate(lang, `hardware.sections.${s.title}` as never)).not.toMatch(/^hardware\./);
        const labels = s.kind === "facts" ? s.rows.map((r) => r.label) : s.columns;
        for (const l of labels) expect(translate(lang, `hardware.labels.${l}` as never)).not.toMatch(/^hardware\./);
        if (s.kind === "table") expect(translate(lang, `hardware.empty.${s.empty}` as never)).not.toMatch(/^hardware\./);
      }
      for (const v of HARDWARE_VIEWS) expect(translate(lang, `hardware.viewNames.${v.id}` as never)).not.toMatch(/^hardware\./);
    }
  });
});

describe("the live line", () => {
  function fakeTimers() {
    const pending = new Map<number, { fn: () => void; ms: number }>();
    let next = 0;
    let hidden = false;
    const timers: PollTimers = {
      set: (fn, ms) => { pending.set(++next, { fn, ms }); return next; },
      clear: (handle) => { pending.delete(handle as number); },
      hidden: () => hidden,
    };
    const waits = () => [...pending.values()].map((p) => p.ms);
    const fire = async () => {
      const [id, due] = [...pending.entries()][0];
      pending.delete(id);
      due.fn();
      await Promise.resolve(); await Promise.resolve();
    };
    return { timers, waits, hide: (h: boolean) => (hidden = h), fire };
  }

  it("asks every 5000 ms after the last answer, one call at a time, skips while hidden and stops", async () => {
    const clock = fakeTimers();
    let calls = 0;
    let answer: (v: unknown) => void = () => {};
    const applied: unknown[] = [];
    const stop = pollLive(() => { calls++; return new Promise((r) => (answer = r)); }, (v) => applied.push(v), clock.timers);
    expect(clock.waits()).toEqual([LIVE_EVERY_MS]);
    await clock.fire();
    expect(calls).toBe(1);
    expect(clock.waits()).toEqual([]);  // nothing scheduled while the call is out
    answer({ cpu_usage_percent: 1 });
    await Promise.resolve(); await Promise.resolve();
    expect(applied).toEqual([{ cpu_usage_percent: 1 }]);
    expect(clock.waits()).toEqual([LIVE_EVERY_MS]);
    clock.hide(true);
    await clock.fire();
    expect(calls).toBe(1);
    clock.hide(false);
    await clock.fire();
    expect(calls).toBe(2);
    stop();
    answer({ cpu_usage_percent: 2 });
    await Promise.resolve(); await Promise.resolve();
    expect(applied.length).toBe(1);
    expect(clock.waits()).toEqual([]);
  });
});
