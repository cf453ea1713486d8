// What the image-to-PDF page knows of each input: the native inspection
// (size, digest, frames), asked one file at a time because the native side
// runs one inspection or rendering at a time.
import { fromByteAnswer, type Call } from "../../client";
import { originalKind, orientedSize } from "./pictures";

export const IMAGE_PDF_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"] as const;
export const THUMBNAIL_SIDE = 160;
// The largest picture a page gets: 4000 × 4000 is the native limit of 16,000,000 pixels.
export const PAGE_SIDE = 4000;

export interface ImagePdfFrame {
  index: number;
  width: number;
  height: number;
  dpiX: number | null;
  dpiY: number | null;
}

export interface ImagePdfInput {
  bytes: number;
  digest: string;
  frames: ImagePdfFrame[];
  firstFrame: boolean;
}

export type Invoke = Call;

// Runs native calls one after the other.
export class Serial {
  private tail: Promise<unknown> = Promise.resolve();
  run<T>(job: () => Promise<T>): Promise<T> {
    const next = this.tail.then(job, job);
    this.tail = next.catch(() => {});
    return next;
  }
}

export async function readPage(invoke: Invoke, path: string, input: ImagePdfInput, index: number, side: number): Promise<Uint8Array> {
  return fromByteAnswer(await invoke("read_image_pdf_page", { path, digest: input.digest, index, maxWidth: side, maxHeight: side }));
}

// Every page of the PDF, in input order: each frame of each input.
export function pagePlan(inputs: readonly { path: string; input: ImagePdfInput }[]): { path: string; input: ImagePdfInput; frame: ImagePdfFrame }[] {
  return inputs.flatMap(({ path, input }) => input.frames.map((frame) => ({ path, input, frame })));
}

export function pdfName(firstPath: string | undefined): string {
  const name = (firstPath ?? "").split(/[\\/]/).pop() ?? "";
  const stem = name.replace(/\.[^.]*$/, "").replace(/[\u0000-\u001f<>:"/\\|?*]/g, "_").trim();
  return `${stem || "images"}.pdf`;
}

// The extensions whose files may go into the PDF as their own bytes (the
// content decides; the extension only spares reading other files twice).
const ORIGINAL_EXTENSIONS = ["jpg", "jpeg", "png"];

async function sha256Hex(bytes: Uint8Array): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const digest = new Uint8Array(await subtle.digest("SHA-256", bytes as BufferSource));
  return Array.from(digest, (v) => v.toString(16).padStart(2, "0")).join("");
}

export type ReadLimited = (path: string, maxBytes: number) => Promise<Uint8Array>;

// The file's own bytes for a page, when they are still what the inspection
// saw and the PDF can hold them as they are; null sends the page to the
// native rendering, which reports a changed or unreadable file itself.
export async function readOriginal(read: ReadLimited, path: string, input: ImagePdfInput, frame: ImagePdfFrame): Promise<Uint8Array | null> {
  if (input.firstFrame || input.frames.length !== 1 || frame.index !== 0) return null;
  const extension = path.split(/[\\/]/).pop()?.split(".").pop()?.toLowerCase() ?? "";
  if (!ORIGINAL_EXTENSIONS.includes(extension)) return null;
  let bytes: Uint8Array;
  try {
    bytes = await read(path, input.bytes);
  } catch {
    return null;
  }
  if (bytes.length !== input.bytes || (await sha256Hex(bytes)) !== input.digest) return null;
  const size = orientedSize(bytes);
  if (!originalKind(bytes) || !size || size.width !== frame.width || size.height !== frame.height) return null;
  return bytes;
}
