// Text recognition through `local_ocr`: the requests the pages send, the
// result read into lines, the model package's state and its install progress.
import { CommandError, DESKTOP_ONLY, call, errorMessageKey, errorText, newId, readActionAnswerAs, type ActionResult, type Call,
  type LocalOcrRequest, type OcrLineAnswer, type OcrRecognizeAnswer, type OcrStatusAnswer } from "../../client";
import { readOcrStatusAnswer } from "../../client/generated/readers";
import type { TextKey } from "../../shared/i18n/i18n";

// The longest data URL the command takes; a page refuses a longer one itself.
export const MAX_OCR_DATA_URL = 35_651_584;
export const OCR_TOO_LARGE = "screenshot:ocr-too-large";
// Lines the engine read with less confidence than this are marked.
export const LOW_CONFIDENCE = 0.8;

// No `source`: the request record refuses keys it does not know.
export type OcrRequest = LocalOcrRequest;

// The answer comes checked against the table; a wrong shape is the engine's
// "ocr:result", as the native side words a result it could not write.
export async function ocrCall<R extends OcrRequest>(request: R, invoke: Call = call): Promise<ActionResult<"local_ocr", R["action"]>> {
  return readActionAnswerAs("local_ocr", request.action as R["action"], await invoke("local_ocr", { request }, DESKTOP_ONLY.ocr), "ocr:result");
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

// A line as the page draws it: its polygon as points, its words left out.
export type OcrLine = Omit<OcrLineAnswer, "polygon" | "words"> & { polygon: Point[]; low: boolean };

export interface OcrResult {
  text: string;
  lines: OcrLine[];
  width: number;
  height: number;
}

// The answer of "recognize" as the page shows it: lines without text are
// dropped, and a line whose polygon is not four points gets its box's corners.
export function readOcrResult(answer: OcrRecognizeAnswer): OcrResult {
  const lines: OcrLine[] = [];
  for (const l of answer.lines) {
    if (l.text === "") continue;
    const { x, y, width, height, confidence } = l;
    let polygon = l.polygon.filter((p) => p.length >= 2).map(([px, py]) => ({ x: px, y: py }));
    if (polygon.length !== 4) polygon = [{ x, y }, { x: x + width, y }, { x: x + width, y: y + height }, { x, y: y + height }];
    lines.push({ id: l.id, text: l.text, x, y, width, height, confidence, polygon, low: confidence < LOW_CONFIDENCE });
  }
  return { text: answer.text, lines, width: answer.width, height: answer.height };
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

// The package's state, as "status", "install", "remove" and "local-ocr-changed"
// give it; `downloadable`: whether the download source holds the package (a
// build whose own package folder lacks it cannot install it).
export type OcrStatus = OcrStatusAnswer;

// The status object of "local-ocr-changed" (the answers' own, read by the
// same reader); one of another shape is left unread (null).
export function readOcrStatus(value: unknown): OcrStatus | null {
  try {
    return readOcrStatusAnswer(value);
  } catch {
    return null;
  }
}

// An install's progress ("local-ocr-progress", kept whole): the phase and
// the share received, 0..100.
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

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
