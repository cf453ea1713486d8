// The views of the hardware tool, each a component of its own that asks
// for its data when it is shown. More views join this list.
import type { Component } from "svelte";

export interface HardwareView {
  id: string;
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
}

export const HARDWARE_VIEWS: HardwareView[] = [
  { id: "gpu", load: () => import("./GpuDisplayView.svelte") as never },
];
