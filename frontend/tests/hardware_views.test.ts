import { describe, expect, it } from "vitest";
import { setLang, translate } from "../src/shared/i18n/i18n";
import { celsius, cpuMemorySections, devicesSections, mainboardSections, mergeLive, mhz, overviewSections, powerSections, storageSections, type Section, type Text } from "../src/tools/hardware/hardware_views";
import { LIVE_EVERY_MS, pollLive, type PollTimers } from "../src/tools/hardware/live_poll";
import { HARDWARE_VIEWS } from "../src/tools/hardware/views";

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
  it("reads an overview, with unknown in place of what is missing", () => {
    const answer = {
      device: { manufacturer: "ACME", model: "", device_type: "laptop" },
      system: { caption: "Debian GNU/Linux 12 (bookworm)", version: "12", build: "6.1.0", architecture: "64-bit", install_at: null, boot_at: 1700000000000 },
      core: { cpu_name: "Example CPU", cpu_cores: 4, cpu_threads: 8, memory_total_bytes: 17179869184, memory_available_bytes: 8589934592,
        gpus: [], disks: [{ model: "Disk", size_bytes: 1000204886016 }], volumes: [{ id: "/", size_bytes: 0, free_bytes: 1024 }] },
      firmware: { boot_mode: "uefi", secure_boot: "unavailable", tpm_present: true, tpm_ready: false },
      battery: { status: "not_detected" }, providers: {},
    };
    const sections = overviewSections(answer);
    expect(facts(sections, "hw-device")).toEqual({ manufacturer: "ACME", model: "unknown", deviceType: "laptop", battery: "none" });
    expect(facts(sections, "hw-core").coresThreads).toBe("4 cores, 8 threads");
    expect(facts(sections, "hw-core").memory).toBe("8.0 GB free of 16 GB");
    expect(facts(sections, "hw-system").installed).toBe("unknown");
    expect(table(sections, "hw-disks")).toEqual([["Disk", "932 GB"]]);
    expect(table(sections, "hw-volumes")).toEqual([["/", "unknown", "1.0 KB"]]);
    expect(facts(sections, "hw-firmware")).toMatchObject({ bootMode: "UEFI", secureBoot: "not readable", tpm: "present, not ready", virtualization: "unknown" });
    expect(overviewSections("not an object").length).toBe(sections.length);
  });

  it("merges a live sample into current and keeps what the sample lacks", () => {
    const info = { cpu: { name: "x" }, current: { cpu_usage_percent: 10, memory_available_bytes: 5, committed_bytes: 6, commit_limit_bytes: 7 } };
    const merged = mergeLive(info, { cpu_usage_percent: 75, memory_available_bytes: 4, committed_bytes: "8", providers: {} });
    expect(merged.current).toEqual({ cpu_usage_percent: 75, memory_available_bytes: 4, committed_bytes: 6, commit_limit_bytes: 7 });
    expect(merged.cpu).toEqual({ name: "x" });
    expect(info.current.cpu_usage_percent).toBe(10);
    expect(facts(cpuMemorySections(merged), "hw-load").cpuUsage).toBe("75 %");
  });

  it.each([
    [mhz(3400), "3.40 GHz"], [mhz(800), "800 MHz"], [mhz(0), "unknown"], [mhz(null), "unknown"],
    [celsius(26.9), "26.9 °C"], [celsius(-5), "-5.0 °C"], [celsius(null), "unknown"],
  ])("formats %j as %s", (value, expected) => {
    expect(show(value)).toBe(expected);
  });

  it("shows a PCI group with a driver problem by its code, and groups by count", () => {
    const sections = mainboardSections({ pci_devices: [
      { name: "USB controller", manufacturer: "Intel", pnp_class: "USB", status: "OK", problem_code: 0, count: 11 },
      { name: "USB controller", manufacturer: "Intel", pnp_class: "USB", status: "Error", problem_code: 28, count: 1 },
    ], firmware: { smbios_major: 3, smbios_minor: 4 } });
    expect(table(sections, "hw-pci")).toEqual([["USB controller", "USB", "Intel", "working", "11"], ["USB controller", "USB", "Intel", "no driver loaded", "1"]]);
    expect(facts(sections, "hw-bios").smbios).toBe("3.4");
  });

  it("reads batteries and temperatures, null as unknown", () => {
    const sections = powerSections({ power_plan: { name: "balanced", caption: "", active: true },
      batteries: [{ name: "BAT0", status: "charging", charge_percent: 80, estimated_run_time_min: null, health_percent: 84 }],
      thermal_zones: [{ name: "ACPI Thermal Zone 1", current_c: 26.9, critical_c: null, passive_c: 40.1 }], fans: [] });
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
        disks: [{ friendly_name: "QEMU HARDDISK", media_type: "Unspecified", bus_type: "Virtual", size_bytes: 0, health_status: "Unknown", reliability: {} },
          { friendly_name: "Disk", media_type: "SSD", bus_type: "NVMe", size_bytes: 0, health_status: "Healthy", reliability: {} },
          { friendly_name: "Old", media_type: "HDD", bus_type: "Unknown", size_bytes: 0, health_status: "Unhealthy", reliability: {} }],
        volumes: [{ drive_letter: "/", file_system: "ext4", size_bytes: 1, free_bytes: 1, health_status: "Healthy" }],
      });
      const disks = storage[0].kind === "table" ? storage[0].rows.map((r) => [zh(r[1]), zh(r[3])]) : [];
      expect(disks).toEqual([["虚拟磁盘", "未知"], ["SSD · NVMe", "良好"], ["HDD", "有问题"]]);
      const devices = devicesSections({ network_adapters: [{ name: "eth0", description: "", status: "Up" }, { name: "wlan0", description: "", status: "Disconnected" }] });
      expect(devices[0].kind === "table" && devices[0].rows.map((r) => zh(r[2]))).toEqual(["已连接", "未连接"]);
      const plan = powerSections({ power_plan: { name: "power-saver", caption: "power-saver", active: true } });
      expect(plan[0].kind === "facts" && zh(plan[0].rows[0].value)).toBe("节能");
      const pci = mainboardSections({ pci_devices: [{ name: "x", pnp_class: "Unknown", manufacturer: "y", status: "Error", problem_code: 28, count: 1 }] });
      expect(pci[3].kind === "table" && pci[3].rows[0].map(zh)).toEqual(["x", "未知", "y", "没有加载驱动程序", "1"]);
    } finally {
      setLang("en");
    }
  });

  it("says why there are no memory modules", () => {
    const unread = { memory: { modules: [] }, providers: { "root\\cimv2:Win32_PhysicalMemory": "unavailable" } };
    const read = { memory: { modules: [] }, providers: { "root\\cimv2:Win32_PhysicalMemory": "smbios" } };
    const empty = (sections: Section[]) => sections.find((s) => s.probe === "hw-modules")?.kind === "table"
      ? (sections.find((s) => s.probe === "hw-modules") as { empty: string }).empty : "";
    expect(empty(cpuMemorySections(unread, { admin: false }))).toBe("modules");
    expect(empty(cpuMemorySections(unread, { admin: true }))).toBe("modulesUnlisted");
    expect(empty(cpuMemorySections(read, { admin: false }))).toBe("modulesUnlisted");
  });

  it("has every string it uses in both languages", () => {
    const all: Section[] = [];
    for (const read of [overviewSections, cpuMemorySections, mainboardSections, powerSections]) all.push(...read({}));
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
