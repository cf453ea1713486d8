// pdf.js set up for a worker: canvases without a document, no SVG filters,
// and the font and CMap data shipped with the pages, fetched from the app's
// own origin. The pdf.js worker module runs in this same worker (its
// in-thread mode), so nothing from outside the application's assets is used.
import * as pdfjs from "pdfjs-dist";
import "pdfjs-dist/build/pdf.worker.mjs";
import type { PDFDocumentProxy } from "pdfjs-dist";

export { pdfjs };

// Canvases for pdf.js without a document.
export class OffscreenCanvasFactory {
  constructor(_options: unknown) {}
  create(width: number, height: number) {
    if (width <= 0 || height <= 0) throw new Error("Invalid canvas size");
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext("2d", { willReadFrequently: true }) };
  }
  reset(pair: { canvas: OffscreenCanvas | null }, width: number, height: number) {
    if (!pair.canvas) throw new Error("Canvas is not specified");
    pair.canvas.width = width;
    pair.canvas.height = height;
  }
  destroy(pair: { canvas: OffscreenCanvas | null; context: unknown }) {
    if (pair.canvas) pair.canvas.width = pair.canvas.height = 0;
    pair.canvas = null;
    pair.context = null;
  }
}

// SVG filters need a document; pages render without them.
class NoFilterFactory {
  constructor(_options: unknown) {}
  addFilter() { return "none"; }
  addHCMFilter() { return "none"; }
  addAlphaFilter() { return "none"; }
  addLuminosityFilter() { return "none"; }
  addHighlightHCMFilter() { return "none"; }
  destroy() {}
}

// Font and CMap data shipped with the pages, fetched from the app's own origin.
class AssetDataFactory {
  private readonly base: Record<string, string | null>;
  constructor(options: { cMapUrl?: string | null; standardFontDataUrl?: string | null; wasmUrl?: string | null }) {
    this.base = { cMapUrl: options.cMapUrl ?? null, standardFontDataUrl: options.standardFontDataUrl ?? null, wasmUrl: null };
  }
  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const base = this.base[kind];
    if (!base) throw new Error(`no ${kind} data`);
    const response = await fetch(base + filename);
    if (!response.ok) throw new Error(`Unable to load ${kind} data: ${filename}`);
    return new Uint8Array(await response.arrayBuffer());
  }
}

const assetBase = new URL("/assets/pdfjs/", self.location.href).href;

export interface OpenOptions {
  // Image objects as raw pixels rather than bitmaps (for reading them out).
  rawImages?: boolean;
}

export async function openPdf(data: ArrayBuffer | Uint8Array, options: OpenOptions = {}): Promise<PDFDocumentProxy> {
  const task = pdfjs.getDocument({
    data: data instanceof Uint8Array ? data : new Uint8Array(data),
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoFilterFactory,
    BinaryDataFactory: AssetDataFactory,
    cMapUrl: assetBase + "cmaps/",
    cMapPacked: true,
    standardFontDataUrl: assetBase + "standard_fonts/",
    useWorkerFetch: false,
    // Glyphs are drawn as paths: no FontFace in a worker, no eval under the policy.
    disableFontFace: true,
    useSystemFonts: false,
    isEvalSupported: false,
    useWasm: false,
    enableXfa: false,
    ...(options.rawImages ? { isOffscreenCanvasSupported: false, isImageDecoderSupported: false } : {}),
  } as never);
  return task.promise;
}
