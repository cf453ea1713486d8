// The page's side of the PDF rendering worker: one worker per document,
// calls answered in order.
import type { OpenedDocument, RenderedPage, RenderReply, RenderRequest } from "./render_protocol";

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };
type Body<T> = T extends unknown ? Omit<T, "id"> : never;

export class PdfPasswordError extends Error {}

export class PdfRenderer {
  private readonly worker: Worker;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;
  private ended = false;

  constructor() {
    this.worker = new Worker(new URL("./render_worker.ts", import.meta.url), { type: "module", name: "pdf-render" });
    this.worker.onmessage = (event: MessageEvent<RenderReply>) => {
      const reply = event.data;
      const waiting = this.pending.get(reply.id);
      if (!waiting) return;
      this.pending.delete(reply.id);
      if (reply.ok) waiting.resolve(reply.value);
      else waiting.reject(reply.password ? new PdfPasswordError(reply.error) : new Error(reply.error));
    };
    this.worker.onerror = (event) => this.failAll(new Error(event.message || "PDF worker failed"));
  }

  private call<T>(request: Body<RenderRequest>, transfer: Transferable[] = []): Promise<T> {
    if (this.ended) return Promise.reject(new Error("PDF worker ended"));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.worker.postMessage({ ...request, id }, transfer);
    });
  }

  private failAll(error: Error) {
    for (const waiting of this.pending.values()) waiting.reject(error);
    this.pending.clear();
  }

  // The bytes are handed over to the worker (the caller's buffer empties).
  open(bytes: Uint8Array): Promise<OpenedDocument> {
    const data = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
    return this.call<OpenedDocument>({ type: "open", data: data as ArrayBuffer }, [data as ArrayBuffer]);
  }

  render(page: number, dpi: number, background?: string): Promise<RenderedPage> {
    return this.call<RenderedPage>({ type: "render", page, dpi, background });
  }

  // Stops the worker at once; calls still waiting fail.
  terminate(): void {
    if (this.ended) return;
    this.ended = true;
    this.worker.terminate();
    this.failAll(new Error("PDF worker ended"));
  }
}
