// What the PDF-to-images page sends: the page files of a session and the
// export request that turns them into images.
import type { TextKey } from "../../shared/i18n/i18n";

export const EXPORT_MODES = ["images", "long", "long-horizontal", "grid"] as const;
export type ExportMode = (typeof EXPORT_MODES)[number];
export const EXPORT_FORMATS = ["png", "jpg", "webp"] as const;
export type ExportFormat = (typeof EXPORT_FORMATS)[number];

export const MAX_PAGE_COUNT = 200;
export const MAX_LONG_PAGES = 20;
export const GRID_COUNTS = [4, 9] as const;
// Sent for formats that have no quality setting (the native side checks it
// for every format).
export const NEUTRAL_JPEG_QUALITY = 94;
export const BACKGROUND_RGBA = "#FFFFFFFF";

// "page_" + the page number zero-padded to five digits + ".png".
export function pageFileName(page: number): string {
  if (!Number.isInteger(page) || page < 1 || page > 10000) throw new RangeError(`page ${page}`);
  return `page_${String(page).padStart(5, "0")}.png`;
}

export interface PdfToImageExportRequest {
  sessionId: string;
  pages: number[];
  pageCount: number;
  outputDir: string;
  outputName: string;
  format: ExportFormat;
  mode: ExportMode;
  pagesPerLongImage: number;
  jpegQuality: number;
  backgroundRgba: string;
  jobId: string;
}

// What the page chooses; the background is always the same.
export type ExportOptions = Omit<PdfToImageExportRequest, "backgroundRgba">;

export function exportRequest(o: ExportOptions): PdfToImageExportRequest {
  return {
    sessionId: o.sessionId,
    pages: [...o.pages],
    pageCount: o.pageCount,
    outputDir: o.outputDir,
    outputName: o.outputName,
    format: o.format,
    mode: o.mode,
    pagesPerLongImage: o.pagesPerLongImage,
    jpegQuality: o.format === "jpg" ? o.jpegQuality : NEUTRAL_JPEG_QUALITY,
    backgroundRgba: BACKGROUND_RGBA,
    jobId: o.jobId,
  };
}

// A page selection typed as "1-3, 5, 8-6": the pages in the order written,
// each once; null when a part is not a page or range of this document.
export function parsePageSelection(text: string, pageCount: number): number[] | null {
  const out: number[] = [];
  const seen = new Set<number>();
  const parts = text.split(/[,，\s]+/).filter(Boolean);
  if (parts.length === 0) return null;
  for (const part of parts) {
    const m = /^(\d+)(?:[-–~](\d+))?$/.exec(part);
    if (!m) return null;
    const from = Number(m[1]);
    const to = m[2] === undefined ? from : Number(m[2]);
    if (from < 1 || to < 1 || from > pageCount || to > pageCount) return null;
    const step = from <= to ? 1 : -1;
    for (let p = from; ; p += step) {
      if (!seen.has(p)) {
        seen.add(p);
        out.push(p);
      }
      if (p === to) break;
    }
  }
  return out;
}

// Why a selection cannot be exported in a mode, as a message key; null when it can.
export function selectionProblem(pages: number[], mode: ExportMode, pageCount: number): TextKey | null {
  if (pageCount < 1 || pageCount > MAX_PAGE_COUNT) return "pdfToImage.tooManyPages";
  if (pages.length === 0) return "pdfToImage.noPages";
  if (pages.length > MAX_PAGE_COUNT) return "pdfToImage.tooManyPages";
  if ((mode === "long" || mode === "long-horizontal") && pages.length > MAX_LONG_PAGES) return "pdfToImage.tooManyLong";
  if (mode === "grid" && !(GRID_COUNTS as readonly number[]).includes(pages.length)) return "pdfToImage.gridCount";
  return null;
}

// The base of the output names: the PDF's own name without its extension,
// without characters that no file name may hold; "document" when nothing is left.
export function outputBaseName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  const stem = name.replace(/\.pdf$/i, "");
  const cleaned = stem.replace(/[\u0000-\u001f<>:"/\\|?*]/g, "_").trim().replace(/^\.+/, "").slice(0, 100).trim();
  return cleaned || "document";
}
