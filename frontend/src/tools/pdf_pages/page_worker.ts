// The heavy work of the PDF page tools, off the window's thread: pages
// rendered with pdf.js and written into a new PDF with pdf-lib, or read for
// their text and pictures and written as a Word document.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { openPdf, pdfjs } from "../../shared/pdf/pdfjs_document";
import { pageRenderSize } from "../../shared/pdf/render_protocol";
import { applyFilter, scanTurn, type PageFilter } from "./filters";
import { addOneBitPage, packOneBit } from "./one_bit";
import { readingOrder } from "./layout";
import { TOO_MANY_PAGES, type PageJob, type PageJobReply, type RasterAttempt } from "./protocol";
import { readPage } from "./read_page";

const post = (reply: PageJobReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

// A rendered page: a JPEG, or for black and white the one-bit pixels.
type Rendered = { width: number; height: number } & ({ jpeg: Uint8Array } | { bits: Uint8Array; pixelWidth: number; pixelHeight: number });

async function renderPage(doc: PDFDocumentProxy, number: number, attempt: RasterAttempt, filter: PageFilter): Promise<Rendered> {
  const page = await doc.getPage(number);
  try {
    const base = page.getViewport({ scale: 1 });
    const size = pageRenderSize(base.width, base.height, attempt.dpi);
    const viewport = page.getViewport({ scale: size.scale });
    let canvas = new OffscreenCanvas(size.width, size.height);
    let context = canvas.getContext("2d", { willReadFrequently: true })!;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, size.width, size.height);
    await page.render({ canvas: canvas as never, canvasContext: context as never, viewport, background: "#ffffff" } as never).promise;
    if (filter.kind === "scan") {
      // A scanner never lays the sheet quite straight.
      const turned = new OffscreenCanvas(size.width, size.height);
      const c = turned.getContext("2d", { willReadFrequently: true })!;
      c.fillStyle = "#ffffff";
      c.fillRect(0, 0, size.width, size.height);
      c.translate(size.width / 2, size.height / 2);
      c.rotate(scanTurn(filter.seed + number));
      c.drawImage(canvas, -size.width / 2, -size.height / 2);
      canvas.width = canvas.height = 0;
      canvas = turned;
      context = c;
    }
    if (filter.kind !== "none") {
      const pixels = context.getImageData(0, 0, size.width, size.height);
      applyFilter(pixels.data, size.width, size.height, filter.kind === "scan" ? { ...filter, seed: filter.seed + number } : filter);
      // Black and white needs one bit a pixel, not a colour JPEG.
      if (filter.kind === "enhance" && filter.mode === "bw") {
        canvas.width = canvas.height = 0;
        return { bits: packOneBit(pixels.data, size.width, size.height), pixelWidth: size.width, pixelHeight: size.height, width: base.width, height: base.height };
      }
      context.putImageData(pixels, 0, 0);
    }
    const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: attempt.quality });
    canvas.width = canvas.height = 0;
    return { jpeg: new Uint8Array(await blob.arrayBuffer()), width: base.width, height: base.height };
  } finally {
    page.cleanup();
  }
}

async function rasterPdf(doc: PDFDocumentProxy, job: Extract<PageJob, { type: "raster" }>, index: number): Promise<Uint8Array> {
  const { PDFDocument } = await import("pdf-lib");
  const out = await PDFDocument.create();
  const attempt = job.attempts[index];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await renderPage(doc, n, attempt, job.filter);
    if ("jpeg" in page) {
      const image = await out.embedJpg(page.jpeg);
      out.addPage([page.width, page.height]).drawImage(image, { x: 0, y: 0, width: page.width, height: page.height });
    } else {
      await addOneBitPage(out, page);
    }
    post({ type: "progress", done: n, total: doc.numPages, attempt: index });
  }
  return out.save({ useObjectStreams: true });
}

async function raster(job: Extract<PageJob, { type: "raster" }>): Promise<void> {
  const doc = await openPdf(job.data);
  try {
    if (job.maxPages !== undefined && doc.numPages > job.maxPages) throw new Error(TOO_MANY_PAGES);
    let best: { bytes: Uint8Array; attempt: number } | null = null;
    for (let i = 0; i < job.attempts.length; i++) {
      const bytes = await rasterPdf(doc, job, i);
      if (!best || bytes.length < best.bytes.length) best = { bytes, attempt: i };
      if (job.limit === undefined || bytes.length <= job.limit) break;
    }
    const bytes = best!.bytes.slice().buffer as ArrayBuffer;
    post({ type: "done", bytes, pageCount: doc.numPages, attempt: best!.attempt }, [bytes]);
  } finally {
    await doc.destroy();
  }
}

async function word(job: Extract<PageJob, { type: "word" }>): Promise<void> {
  const doc = await openPdf(job.data, { rawImages: true });
  try {
    const { buildDocx } = await import("./docx_writer");
    const pages = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      try {
        const content = await readPage(page as never, pdfjs as never);
        pages.push({ width: content.width, height: content.height, blocks: readingOrder(content) });
      } finally {
        page.cleanup();
      }
      post({ type: "progress", done: n, total: doc.numPages, attempt: 0 });
    }
    const bytes = (await buildDocx(pages, job.title)).slice().buffer as ArrayBuffer;
    post({ type: "done", bytes, pageCount: doc.numPages, attempt: 0 }, [bytes]);
  } finally {
    await doc.destroy();
  }
}

self.onmessage = async (event: MessageEvent<PageJob>) => {
  try {
    if (event.data.type === "raster") await raster(event.data);
    else await word(event.data);
  } catch (error) {
    const name = (error as { name?: string })?.name;
    post({ type: "error", error: String((error as Error)?.message ?? error), password: name === "PasswordException" });
  }
};
