// The views of the hardware tool, each asking for its data when it is shown:
// the inspections laid out by one sections view, and the graphics view.
import type { Component } from "svelte";
import { cpuMemorySections, devicesSections, mainboardSections, overviewSections, powerSections, storageSections } from "./hardware_views";

export interface HardwareView {
  id: string;
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
  props?: Record<string, unknown>;
}

const sections = () => import("./SectionsView.svelte") as never;

export const HARDWARE_VIEWS: HardwareView[] = [
  { id: "overview", load: sections, props: { command: "get_hardware_overview", read: overviewSections, probe: "hw-overview" } },
  { id: "cpu", load: sections, props: { command: "get_cpu_memory_info", read: cpuMemorySections, probe: "hw-cpu-view", live: true, asksAdmin: true } },
  { id: "gpu", load: () => import("./GpuDisplayView.svelte") as never },
  { id: "mainboard", load: sections, props: { command: "get_mainboard_firmware_info", read: mainboardSections, probe: "hw-mainboard" } },
  { id: "storage", load: sections, props: { command: "get_storage_health_info", read: storageSections, probe: "hw-storage" } },
  { id: "devices", load: sections, props: { command: "get_network_devices_info", read: devicesSections, probe: "hw-devices" } },
  { id: "power", load: sections, props: { command: "get_power_sensors_info", read: powerSections, probe: "hw-power" } },
];
