// The page's side of the extraction worker: one worker for a pass, documents
// answered in order.
import type { DocumentKind, Extracted } from "./extract";
import type { ExtractReply } from "./extract_protocol";

type Pending = { resolve: (value: Extracted) => void; reject: (error: Error) => void };

export class DocumentExtractor {
  private readonly worker = new Worker(new URL("./extract_worker.ts", import.meta.url), { type: "module", name: "document-text" });
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;

  constructor() {
    this.worker.onmessage = (event: MessageEvent<ExtractReply>) => {
      const reply = event.data;
      const waiting = this.pending.get(reply.id);
      if (!waiting) return;
      this.pending.delete(reply.id);
      if (reply.ok) waiting.resolve({ text: reply.text, truncated: reply.truncated });
      else waiting.reject(new Error(reply.error));
    };
    this.worker.onerror = (event) => this.failAll(new Error(event.message || "text worker failed"));
  }

  // The bytes are handed over to the worker.
  extract(kind: DocumentKind, bytes: Uint8Array): Promise<Extracted> {
    const data = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
    const id = this.nextId++;
    return new Promise<Extracted>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, kind, data }, [data as ArrayBuffer]);
    });
  }

  terminate(): void {
    this.worker.terminate();
    this.failAll(new Error("text worker ended"));
  }

  private failAll(error: Error) {
    for (const waiting of this.pending.values()) waiting.reject(error);
    this.pending.clear();
  }
}
