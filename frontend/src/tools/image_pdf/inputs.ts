// What the image-to-PDF page knows of each input: the native inspection
// (size, digest, frames), asked one file at a time because the native side
// runs one inspection or rendering at a time.
import { fromByteAnswer } from "../../client";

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

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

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
