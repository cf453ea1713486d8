// Messages between a PDF page tool and its worker: one job per worker, with
// progress on the way and one answer at the end.
import type { PageFilter } from "./filters";

export interface RasterAttempt {
  dpi: number;
  // JPEG quality, 0 to 1.
  quality: number;
}

export type PageJob =
  // Every page drawn as a picture (through `filter`) into a new PDF; with
  // `limit`, the attempts are tried in turn until the PDF is at most that
  // many bytes (the smallest one answers when none is).
  | { type: "raster"; data: ArrayBuffer; attempts: RasterAttempt[]; filter: PageFilter; limit?: number; maxPages?: number }
  // A Word document of the PDF's text and pictures.
  | { type: "word"; data: ArrayBuffer; title: string };

export type PageJobReply =
  | { type: "progress"; done: number; total: number; attempt: number }
  | { type: "done"; bytes: ArrayBuffer; pageCount: number; attempt: number }
  | { type: "error"; error: string; password?: boolean };

// The PDF has more pages than the job may make.
export const TOO_MANY_PAGES = "too-many-pages";
