// Background removal: the page-made request ids, the preview size asked
// for, the mask brush, the export's size limit, the model list and its
// download progress.
import { CommandError } from "../../client";
import type { TextKey } from "../../shared/i18n/i18n";

export const MAX_MASK_BYTES = 64 * 1024 * 1024;
export const PREVIEW_LIMITS = { min: 512, max: 4096 } as const;
export const MATTING_SUBFOLDER = "Images/Background Removal";

// A random integer below 2^53, the form the command's id takes.
export function mattingRequestId(random: () => number = secureRandom): number {
  return Math.floor(random() * 2 ** 53);
}

function secureRandom(): number {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  // 53 random bits as a fraction below 1.
  return (words[0] * 2 ** 21 + (words[1] >>> 11)) / 2 ** 53;
}

// The preview's longer side: what the view shows at device pixels, within the command's limits.
export function previewMaxSize(viewWidth: number, viewHeight: number, ratio: number): number {
  const side = Math.round(Math.max(viewWidth, viewHeight) * (ratio > 0 ? ratio : 1));
  return Math.min(PREVIEW_LIMITS.max, Math.max(PREVIEW_LIMITS.min, side));
}

export type Brush = "restore" | "erase";

// One dab of the brush on a mask of `width` × `height` (one byte a pixel,
// 255 kept, 0 removed): a disc of `radius` around (x, y).
export function dab(mask: Uint8Array, width: number, height: number, x: number, y: number, radius: number, brush: Brush): void {
  const value = brush === "restore" ? 255 : 0;
  const r2 = radius * radius;
  const x0 = Math.max(0, Math.floor(x - radius)), x1 = Math.min(width - 1, Math.ceil(x + radius));
  const y0 = Math.max(0, Math.floor(y - radius)), y1 = Math.min(height - 1, Math.ceil(y + radius));
  for (let py = y0; py <= y1; py++) {
    const dy = py + 0.5 - y;
    for (let px = x0; px <= x1; px++) {
      const dx = px + 0.5 - x;
      if (dx * dx + dy * dy <= r2) mask[py * width + px] = value;
    }
  }
}

// A stroke from one point to the next, dabbed at steps of a third of the radius.
export function stroke(mask: Uint8Array, width: number, height: number, from: { x: number; y: number }, to: { x: number; y: number }, radius: number, brush: Brush): void {
  const distance = Math.hypot(to.x - from.x, to.y - from.y);
  const steps = Math.max(1, Math.ceil(distance / Math.max(0.5, radius / 3)));
  for (let i = 0; i <= steps; i++) {
    dab(mask, width, height, from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps, radius, brush);
  }
}

// The mask of an RGBA preview: its alpha bytes.
export function alphaOf(rgba: Uint8ClampedArray | Uint8Array): Uint8Array {
  const out = new Uint8Array(rgba.length / 4);
  for (let i = 0; i < out.length; i++) out[i] = rgba[i * 4 + 3];
  return out;
}

export function checkMaskSize(bytes: Uint8Array): Uint8Array {
  if (bytes.length === 0 || bytes.length > MAX_MASK_BYTES) throw new CommandError("matting:mask-size-invalid");
  return bytes;
}

export interface MattingModel {
  id: string;
  name: string;
  note: string;
  bytes: number;
  installed: boolean;
  current: boolean;
}

export function readModels(answer: unknown): MattingModel[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && typeof (m as { id?: unknown }).id === "string")
    .map((m) => ({
      id: m.id as string,
      name: typeof m.display_name === "string" ? m.display_name : (m.id as string),
      note: typeof m.note === "string" ? m.note : "",
      bytes: typeof m.bytes === "number" ? m.bytes : 0,
      installed: m.installed === true,
      current: m.current === true,
    }));
}

// The catalogue's models by id, named and described in the page's
// language (the list's own texts are Chinese only); an id the page does not
// know keeps the list's texts.
export function mattingModelKeys(id: string): { name: TextKey; note: TextKey } | null {
  return id === "modnet" ? { name: "matting.models.names.modnet", note: "matting.models.notes.modnet" } : null;
}

// A model download's shown share: the rounded percentage, 0 while the total is 0.
export function downloadPercent(progress: { downloaded_bytes?: number | null; total_bytes?: number | null }): number {
  const total = progress.total_bytes ?? 0;
  const done = progress.downloaded_bytes ?? 0;
  if (!(total > 0)) return 0;
  return Math.round(Math.min(100, Math.max(0, (done / total) * 100)));
}

// Progress of the downloads, by model; events of other models change only their own entry.
export function applyDownloadProgress(
  shown: Record<string, number>,
  payload: { model_id?: string | null; downloaded_bytes?: number | null; total_bytes?: number | null },
  running: ReadonlySet<string>,
): Record<string, number> {
  const id = payload.model_id;
  if (typeof id !== "string" || !running.has(id)) return shown;
  return { ...shown, [id]: downloadPercent(payload) };
}

// A text the native side names a model with, in runs of one language each
// (its names mix a Latin product name with Chinese words), so each run is
// marked as what it is.
export function languageRuns(text: string): { text: string; lang: "zh" | "en" }[] {
  const runs: { text: string; lang: "zh" | "en" }[] = [];
  for (const c of text) {
    const lang = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/.test(c) ? "zh" : "en";
    const last = runs[runs.length - 1];
    // Blanks and punctuation stay with the run they follow.
    if (last && (last.lang === lang || /[\s\p{P}]/u.test(c))) last.text += c;
    else runs.push({ text: c, lang });
  }
  return runs;
}
