// Text recognition through `local_ocr`: the requests the pages send, the
// result read into lines, the model package's state and its install progress.
import { CommandError, DESKTOP_ONLY, call, errorMessageKey, errorText, newId, type Call } from "../../client";
import type { TextKey } from "../../shared/i18n/i18n";

// The longest data URL the command takes; a page refuses a longer one itself.
export const MAX_OCR_DATA_URL = 35_651_584;
export const OCR_TOO_LARGE = "screenshot:ocr-too-large";
// Lines the engine read with less confidence than this are marked.
export const LOW_CONFIDENCE = 0.8;

export type OcrRequest =
  | { action: "status"; session?: number }
  | { action: "open-manager"; session: number }
  | { action: "recognize"; image: string; requestId: string; session?: number }
  | { action: "cancel"; requestId: string }
  // No `source`: the request record refuses keys it does not know.
  | { action: "install" }
  | { action: "remove" }
  | { action: "cancel-install" };

export function ocrCall<T = unknown>(request: OcrRequest, invoke: Call = call): Promise<T> {
  return invoke("local_ocr", { request }, DESKTOP_ONLY.ocr) as Promise<T>;
}

// A data URL the command would refuse for its length fails here with `code`.
export function checkDataUrl(url: string, code = OCR_TOO_LARGE): string {
  if (url.length > MAX_OCR_DATA_URL) throw new CommandError(code);
  return url;
}

export interface Point {
  x: number;
  y: number;
}

export interface OcrLine {
  id: number;
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  confidence: number;
  polygon: Point[];
  low: boolean;
}

export interface OcrResult {
  text: string;
  lines: OcrLine[];
  width: number;
  height: number;
}

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// The answer of "recognize"; lines without text are dropped.
export function readOcrResult(answer: unknown): OcrResult {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const raw = Array.isArray(a.lines) ? a.lines : [];
  const lines: OcrLine[] = [];
  raw.forEach((entry, index) => {
    if (!entry || typeof entry !== "object") return;
    const l = entry as Record<string, unknown>;
    if (typeof l.text !== "string" || l.text === "") return;
    const x = num(l.x), y = num(l.y), width = num(l.width), height = num(l.height);
    let polygon = Array.isArray(l.polygon)
      ? l.polygon.filter((p): p is [number, number] => Array.isArray(p) && p.length >= 2).map(([px, py]) => ({ x: num(px), y: num(py) }))
      : [];
    if (polygon.length !== 4) polygon = [{ x, y }, { x: x + width, y }, { x: x + width, y: y + height }, { x, y: y + height }];
    const confidence = num(l.confidence, 1);
    lines.push({ id: num(l.id, index), text: l.text, x, y, width, height, confidence, polygon, low: confidence < LOW_CONFIDENCE });
  });
  return {
    text: typeof a.text === "string" ? a.text : lines.map((l) => l.text).join("\n"),
    lines,
    width: num(a.width),
    height: num(a.height),
  };
}

// The texts to copy: the chosen lines in reading order, or every line when none is chosen.
export function chosenText(lines: readonly OcrLine[], chosen: ReadonlySet<number>): string {
  const picked = chosen.size > 0 ? lines.filter((l) => chosen.has(l.id)) : lines;
  return picked.map((l) => l.text).join("\n");
}

// Where a line's tile lies over the picture shown at `scale`: the box of
// its polygon's first edge, turned by that edge's angle, grown by a quarter
// of its height above and below (the detected box is tighter than the ink).
export function lineBox(line: OcrLine, scale: number): { left: number; top: number; width: number; height: number; angle: number } {
  const [a, b, , d] = line.polygon;
  const width = Math.hypot(b.x - a.x, b.y - a.y);
  const height = Math.hypot(d.x - a.x, d.y - a.y);
  const angle = (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI;
  const pad = height / 4;
  // Up along the edge's normal.
  const nx = width > 0 ? -(b.y - a.y) / width : 0, ny = width > 0 ? (b.x - a.x) / width : 1;
  return {
    left: (a.x - pad * nx) * scale,
    top: (a.y - pad * ny) * scale,
    width: Math.max(1, width * scale),
    height: Math.max(1, (height + 2 * pad) * scale),
    angle,
  };
}

// One running recognition: its request id, cancellable until it answers.
export class Recognition {
  readonly requestId = newId();
  private done = false;

  constructor(private readonly invoke: Call = call) {}

  async run(image: string, session?: number): Promise<OcrResult> {
    try {
      const request: OcrRequest = session === undefined
        ? { action: "recognize", image, requestId: this.requestId }
        : { action: "recognize", image, requestId: this.requestId, session };
      return readOcrResult(await ocrCall(request, this.invoke));
    } finally {
      this.done = true;
    }
  }

  async cancel(): Promise<void> {
    if (this.done) return;
    await ocrCall({ action: "cancel", requestId: this.requestId }, this.invoke).catch(() => {});
  }
}

// The package's state, as "status", "install", "remove" and "local-ocr-changed" give it.
export interface OcrStatus {
  ready: boolean;
  installing: boolean;
  busy: boolean;
  progress: unknown;
  version: string;
  downloadBytes: number;
  engine: string;
  // Whether the download source holds the package; a build whose own
  // package folder lacks it cannot install it.
  downloadable: boolean;
}

export function readOcrStatus(value: unknown): OcrStatus | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.ready !== "boolean") return null;
  return {
    ready: v.ready,
    installing: v.installing === true,
    busy: v.busy === true,
    progress: v.progress ?? null,
    version: typeof v.version === "string" ? v.version : "",
    downloadBytes: num(v.downloadBytes),
    engine: typeof v.engine === "string" ? v.engine : "",
    downloadable: v.downloadable !== false,
  };
}

// An install's progress ("local-ocr-progress", kept whole): the phase and
// the share received, 0..100.
export function installPercent(progress: unknown): { phase: string; percent: number } | null {
  if (!progress || typeof progress !== "object") return null;
  const p = progress as Record<string, unknown>;
  const phase = typeof p.phase === "string" ? p.phase : "downloading";
  if (phase === "ready") return { phase, percent: 100 };
  const received = num(p.received), total = num(p.total);
  const percent = total > 0 ? Math.min(100, Math.max(0, (received / total) * 100)) : 0;
  return { phase, percent };
}

// The message of a recognition failure, including the page's own code.
export function ocrMessageKey(error: unknown): TextKey {
  if (errorText(error).includes(OCR_TOO_LARGE)) return "ocr.tooLarge";
  return errorMessageKey(error);
}

export function isNotInstalled(error: unknown, area: "ocr:" | "translation:" = "ocr:"): boolean {
  return errorText(error).includes(area + "not-installed");
}

// The kinds the tool sends as they are; any other picture the webview reads
// is drawn again as PNG.
export function dataUrlKind(name: string): "image/png" | "image/jpeg" | null {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  if (ext === "png") return "image/png";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  return null;
}

export function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// A font size at which the line's text fits its tile: CJK characters take
// about one em, others about half of one.
export function lineFontSize(text: string, box: { width: number; height: number }): number {
  let ems = 0;
  for (const c of text) ems += /[\u3000-\u9fff\uff00-\uffef]/.test(c) ? 1 : 0.56;
  const fit = ems > 0 ? box.width / ems : box.height;
  return Math.max(9, Math.min(48, box.height * 0.7, fit));
}
