// The tools the main window offers, grouped as the program groups them. A
// tool appears only once its commands are built; later tools add their entry
// here with their own folder.
import type { Component } from "svelte";

export interface ToolEntry {
  id: string;
  group: ToolGroup;
  icon: string;  // a key of the icon set
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
}

export const TOOL_GROUPS = ["desktop", "security"] as const;
export type ToolGroup = (typeof TOOL_GROUPS)[number];

export const TOOLS: ToolEntry[] = [
  {
    id: "color-picker",
    group: "desktop",
    icon: "droplet",
    load: () => import("./color_picker/ColorTool.svelte") as never,
  },
  {
    id: "file-search",
    group: "desktop",
    icon: "search",
    load: () => import("./file_search/SearchTool.svelte") as never,
  },
  {
    id: "rsa-text",
    group: "security",
    icon: "key",
    load: () => import("./rsa_legacy/RsaTool.svelte") as never,
  },
];

export function toolById(id: string): ToolEntry | undefined {
  return TOOLS.find((t) => t.id === id);
}
