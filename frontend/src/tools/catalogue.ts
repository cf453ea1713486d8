// The tools the main window offers, grouped as the program groups them. A
// tool appears only once its commands are built; later tools add their entry
// here with their own folder.
import type { Component } from "svelte";

export const TOOL_IDS = ["image-batch", "image-crop", "image-stitch", "color-replace", "icons", "image-pdf", "pdf-to-images", "color-picker", "clipboard-history", "file-search", "rsa-text", "file-hash", "file-container"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

export interface ToolEntry {
  id: ToolId;
  group: ToolGroup;
  icon: string;  // a key of the icon set
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
}

export const TOOL_GROUPS = ["images", "pdf", "desktop", "security"] as const;
export type ToolGroup = (typeof TOOL_GROUPS)[number];

export const TOOLS: ToolEntry[] = [
  {
    id: "image-batch",
    group: "images",
    icon: "zap",
    load: () => import("./image_batch/ImageBatchTool.svelte") as never,
  },
  {
    id: "image-crop",
    group: "images",
    icon: "crop",
    load: () => import("./image_crop/CropTool.svelte") as never,
  },
  {
    id: "image-stitch",
    group: "images",
    icon: "layers",
    load: () => import("./image_stitch/StitchTool.svelte") as never,
  },
  {
    id: "color-replace",
    group: "images",
    icon: "palette",
    load: () => import("./color_replace/ColorReplaceTool.svelte") as never,
  },
  {
    id: "icons",
    group: "images",
    icon: "shapes",
    load: () => import("./icons/IconTool.svelte") as never,
  },
  {
    id: "image-pdf",
    group: "pdf",
    icon: "file-pdf",
    load: () => import("./image_pdf/ImagePdfTool.svelte") as never,
  },
  {
    id: "pdf-to-images",
    group: "pdf",
    icon: "pages",
    load: () => import("./pdf_to_image/PdfToImageTool.svelte") as never,
  },
  {
    id: "color-picker",
    group: "desktop",
    icon: "droplet",
    load: () => import("./color_picker/ColorTool.svelte") as never,
  },
  {
    id: "clipboard-history",
    group: "desktop",
    icon: "copy",
    load: () => import("./clipboard_history/ClipboardTool.svelte") as never,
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
  {
    id: "file-hash",
    group: "security",
    icon: "hash",
    load: () => import("./file_hash/HashTool.svelte") as never,
  },
  {
    id: "file-container",
    group: "security",
    icon: "shield",
    load: () => import("./file_container/ContainerTool.svelte") as never,
  },
];

export function toolById(id: string): ToolEntry | undefined {
  return TOOLS.find((t) => t.id === id);
}
