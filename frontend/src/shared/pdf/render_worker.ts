// PDF rendering off the page's main thread: pdf.js parses and paints here,
// into an OffscreenCanvas, and the page gets PNG bytes back.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { openPdf } from "./pdfjs_document";
import { pageRenderSize, type RenderReply, type RenderRequest } from "./render_protocol";

let doc: PDFDocumentProxy | null = null;

async function open(data: ArrayBuffer): Promise<{ pageCount: number }> {
  await close();
  doc = await openPdf(data);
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
