// PDF rendering off the page's main thread: pdf.js parses and paints here,
// into an OffscreenCanvas, and the page gets PNG bytes back. The pdf.js
// worker module is loaded into this same worker (its in-thread mode), so no
// second worker and nothing from outside the application's assets is used.
import * as pdfjs from "pdfjs-dist";
import "pdfjs-dist/build/pdf.worker.mjs";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { pageRenderSize, type RenderReply, type RenderRequest } from "./render_protocol";

// Canvases for pdf.js without a document.
class OffscreenCanvasFactory {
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
let doc: PDFDocumentProxy | null = null;

async function open(data: ArrayBuffer): Promise<{ pageCount: number }> {
  await close();
  const task = pdfjs.getDocument({
    data: new Uint8Array(data),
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
  } as never);
  doc = await task.promise;
  return { pageCount: doc.numPages };
}

async function render(pageNumber: number, dpi: number, background: string | undefined) {
  if (!doc) throw new Error("no document");
  const page = await doc.getPage(pageNumber);
  try {
    const base = page.getViewport({ scale: 1 });
    const size = pageRenderSize(base.width, base.height, dpi);
    const viewport = page.getViewport({ scale: size.scale });
    const canvas = new OffscreenCanvas(size.width, size.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    context.fillStyle = background ?? "#ffffff";
    context.fillRect(0, 0, size.width, size.height);
    await page.render({ canvas: canvas as never, canvasContext: context as never, viewport, background: background ?? "#ffffff" } as never).promise;
    const blob = await canvas.convertToBlob({ type: "image/png" });
    const png = await blob.arrayBuffer();
    canvas.width = canvas.height = 0;
    return { page: pageNumber, width: size.width, height: size.height, png };
  } finally {
    page.cleanup();
  }
}

async function close(): Promise<null> {
  const current = doc;
  doc = null;
  if (current) await current.destroy();
  return null;
}

async function handle(request: RenderRequest): Promise<RenderReply> {
  try {
    switch (request.type) {
      case "open":
        return { id: request.id, ok: true, value: await open(request.data) };
      case "render": {
        const value = await render(request.page, request.dpi, request.background);
        return { id: request.id, ok: true, value };
      }
      case "close":
        return { id: request.id, ok: true, value: await close() };
    }
  } catch (error) {
    const name = (error as { name?: string })?.name;
    return { id: request.id, ok: false, error: String((error as Error)?.message ?? error), password: name === "PasswordException" };
  }
}

// One request at a time, in order: pages of one document render one by one.
let chain: Promise<unknown> = Promise.resolve();
self.onmessage = (event: MessageEvent<RenderRequest>) => {
  chain = chain.then(async () => {
    const reply = await handle(event.data);
    const transfer = reply.ok && reply.value && "png" in reply.value ? [reply.value.png] : [];
    (self as unknown as Worker).postMessage(reply, transfer);
  });
};
