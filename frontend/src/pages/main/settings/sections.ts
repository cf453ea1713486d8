// The sections of the settings page, in order. A tool with settings of its
// own adds its section here.
import type { Component } from "svelte";

export const SECTION_IDS = ["general", "output", "startup", "shortcuts", "screenshot", "fonts", "background", "ai-key", "ai-provider", "runtimes", "file-search"] as const;
export type SectionId = (typeof SECTION_IDS)[number];

export interface SettingsSection {
  id: SectionId;
  icon: string;
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
}

export const SETTINGS_SECTIONS: SettingsSection[] = [
  { id: "general", icon: "sun", load: () => import("./General.svelte") as never },
  { id: "output", icon: "folder", load: () => import("./OutputFolder.svelte") as never },
  { id: "startup", icon: "rocket", load: () => import("./Startup.svelte") as never },
  { id: "shortcuts", icon: "keyboard", load: () => import("./Shortcuts.svelte") as never },
  { id: "screenshot", icon: "image", load: () => import("./Screenshot.svelte") as never },
  { id: "fonts", icon: "type", load: () => import("./Fonts.svelte") as never },
  { id: "background", icon: "image", load: () => import("./Background.svelte") as never },
  { id: "ai-key", icon: "key", load: () => import("./AiKey.svelte") as never },
  { id: "ai-provider", icon: "sparkles", load: () => import("./AiProvider.svelte") as never },
  { id: "runtimes", icon: "cpu", load: () => import("./Runtimes.svelte") as never },
  { id: "file-search", icon: "search", load: () => import("./FileSearch.svelte") as never },
];
