// The tools the main window offers, grouped as the program groups them. A
// tool appears only once its commands are built; later tools add their entry
// here with their own folder.
import type { Component } from "svelte";
import { valueStore } from "../shared/store";

export const TOOL_IDS = ["image-batch", "image-crop", "image-stitch", "color-replace", "icons", "ocr", "matting", "image-pdf", "pdf-to-images", "pdf-compress", "pdf-protect", "pdf-enhance", "pdf-to-word", "word-to-pdf", "excel-to-pdf", "ppt-to-pdf", "video-convert", "video-frames", "audio-convert", "audio-trim", "audio-extract", "transcription", "meeting", "teleprompter", "color-picker", "clipboard-history", "file-search", "rsa-text", "file-hash", "file-container", "disk-space", "duplicate-files", "batch-rename", "system-settings", "brightness", "system-cleanup", "large-files", "hardware", "taskbar", "folder-automation", "document-search"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

export interface ToolEntry {
  id: ToolId;
  group: ToolGroup;
  icon: string;  // a key of the icon set
  load: () => Promise<{ default: Component<Record<string, unknown>> }>;
  // Asked once at start when the system may not offer the tool; the tool is
  // listed only after it answers true.
  offered?: () => Promise<boolean>;
}

export const TOOL_GROUPS = ["images", "pdf", "office", "media", "desktop", "security", "files", "system", "workbench"] as const;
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
    id: "ocr",
    group: "images",
    icon: "type",
    load: () => import("./ocr/OcrTool.svelte") as never,
  },
  {
    id: "matting",
    group: "images",
    icon: "sparkles",
    load: () => import("./matting/MattingTool.svelte") as never,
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
    id: "pdf-compress",
    group: "pdf",
    icon: "zap",
    load: () => import("./pdf_compress/PdfCompressTool.svelte") as never,
  },
  {
    id: "pdf-protect",
    group: "pdf",
    icon: "lock",
    load: () => import("./pdf_protect/PdfProtectTool.svelte") as never,
  },
  {
    id: "pdf-enhance",
    group: "pdf",
    icon: "sparkles",
    load: () => import("./pdf_enhance/PdfEnhanceTool.svelte") as never,
  },
  {
    id: "pdf-to-word",
    group: "pdf",
    icon: "file-word",
    load: () => import("./pdf_to_word/PdfToWordTool.svelte") as never,
  },
  {
    id: "word-to-pdf",
    group: "office",
    icon: "file-word",
    load: () => import("./word_to_pdf/WordToPdfTool.svelte") as never,
  },
  {
    id: "excel-to-pdf",
    group: "office",
    icon: "table",
    load: () => import("./excel_to_pdf/ExcelToPdfTool.svelte") as never,
  },
  {
    id: "ppt-to-pdf",
    group: "office",
    icon: "presentation",
    load: () => import("./ppt_to_pdf/PptToPdfTool.svelte") as never,
  },
  {
    id: "video-convert",
    group: "media",
    icon: "film",
    load: () => import("./video_convert/VideoConvertTool.svelte") as never,
  },
  {
    id: "video-frames",
    group: "media",
    icon: "image",
    load: () => import("./video_frames/VideoFramesTool.svelte") as never,
  },
  {
    id: "audio-convert",
    group: "media",
    icon: "music",
    load: () => import("./audio_convert/AudioConvertTool.svelte") as never,
  },
  {
    id: "audio-trim",
    group: "media",
    icon: "scissors",
    load: () => import("./audio_trim/AudioTrimTool.svelte") as never,
  },
  {
    id: "audio-extract",
    group: "media",
    icon: "wave",
    load: () => import("./audio_extract/AudioExtractTool.svelte") as never,
  },
  {
    id: "transcription",
    group: "media",
    icon: "wave",
    load: () => import("./transcription/TranscriptionTool.svelte") as never,
  },
  {
    id: "meeting",
    group: "media",
    icon: "list",
    load: () => import("./meeting/MeetingTool.svelte") as never,
  },
  {
    id: "teleprompter",
    group: "media",
    icon: "play",
    load: () => import("./teleprompter/TeleprompterTool.svelte") as never,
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
  {
    id: "disk-space",
    group: "files",
    icon: "layers",
    load: () => import("./disk_space/DiskSpaceTool.svelte") as never,
  },
  {
    id: "duplicate-files",
    group: "files",
    icon: "copy",
    load: () => import("./duplicate_files/DuplicateTool.svelte") as never,
  },
  {
    id: "batch-rename",
    group: "files",
    icon: "type",
    load: () => import("./batch_rename/RenameTool.svelte") as never,
  },
  {
    id: "system-settings",
    group: "system",
    icon: "settings",
    load: () => import("./system_settings/SystemSettingsTool.svelte") as never,
  },
  {
    id: "brightness",
    group: "system",
    icon: "sun",
    load: () => import("./brightness/BrightnessTool.svelte") as never,
  },
  {
    id: "system-cleanup",
    group: "system",
    icon: "trash",
    load: () => import("./system_cleanup/CleanupTool.svelte") as never,
  },
  {
    id: "large-files",
    group: "system",
    icon: "folder",
    load: () => import("./large_files/LargeFilesTool.svelte") as never,
  },
  {
    id: "hardware",
    group: "system",
    icon: "cpu",
    load: () => import("./hardware/HardwareTool.svelte") as never,
  },
  {
    id: "taskbar",
    group: "system",
    icon: "layers",
    load: () => import("./taskbar/TaskbarTool.svelte") as never,
    offered: () => taskbarOffered(),
  },
  {
    id: "folder-automation",
    group: "workbench",
    icon: "folder",
    load: () => import("./folder_automation/FolderRulesTool.svelte") as never,
  },
  {
    id: "document-search",
    group: "workbench",
    icon: "pages",
    load: () => import("./documents/DocumentsTool.svelte") as never,
  },
];

async function taskbarOffered(): Promise<boolean> {
  const { call } = await import("../client");
  const answer = await call("advanced_taskbar", { request: { action: "read" } });
  return answer?.supported === true;
}

// The tools listed now: every tool without a question, and those whose
// question answered true.
export const listedTools = valueStore<ToolEntry[]>(TOOLS.filter((t) => !t.offered));

export async function askOfferedTools(): Promise<void> {
  const yes = new Set<ToolId>();
  await Promise.all(
    TOOLS.filter((t) => t.offered).map(async (t) => {
      if (await t.offered!().catch(() => false)) yes.add(t.id);
    }),
  );
  listedTools.set(TOOLS.filter((t) => !t.offered || yes.has(t.id)));
}

export function toolById(id: string): ToolEntry | undefined {
  return TOOLS.find((t) => t.id === id);
}
