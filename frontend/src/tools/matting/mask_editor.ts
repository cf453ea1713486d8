// The page's side of the mask worker: one worker for the tool's life, made
// when the first preview is loaded (an open page with nothing to edit holds
// none), its canvas handed over once shown, strokes sent as they come and
// the PNG asked for at export.
import type { Brush } from "./matting";
import type { MaskAnswer, MaskRequest } from "./mask_worker";

type Waiting = { resolve: (a: MaskAnswer) => void; reject: (e: Error) => void };

export class MaskEditor {
  private started: Worker | null = null;
  private readonly waiting = new Map<number, Waiting>();
  private next = 1;

  private get worker(): Worker {
    if (this.started) return this.started;
    const worker = new Worker(new URL("./mask_worker.ts", import.meta.url), { type: "module", name: "matting-mask" });
    worker.onmessage = (event: MessageEvent<MaskAnswer>) => {
      const w = this.waiting.get(event.data.id);
      if (!w) return;
      this.waiting.delete(event.data.id);
      if (event.data.type === "error") w.reject(new Error(event.data.message));
      else w.resolve(event.data);
    };
    worker.onerror = (event) => this.failAll(new Error(event.message || "mask worker failed"));
    this.started = worker;
    return worker;
  }

  private ask(request: MaskRequest & { id: number }, transfer: Transferable[] = []): Promise<MaskAnswer> {
    return new Promise((resolve, reject) => {
      this.waiting.set(request.id, { resolve, reject });
      this.worker.postMessage(request, transfer);
    });
  }

  private failAll(error: Error) {
    for (const w of this.waiting.values()) w.reject(error);
    this.waiting.clear();
  }

  // The preview's PNG and the source picture's bytes; answers the preview's size.
  async load(preview: Uint8Array, source: Uint8Array): Promise<{ width: number; height: number }> {
    const p = preview.slice().buffer as ArrayBuffer, s = source.slice().buffer as ArrayBuffer;
    const a = await this.ask({ type: "load", id: this.next++, preview: p, source: s }, [p, s]);
    if (a.type !== "loaded") throw new Error("mask worker answered " + a.type);
    return { width: a.width, height: a.height };
  }

  // The picture alone, everything kept, at most `maxSide` on its longer side.
  async loadPicture(source: Uint8Array, maxSide: number): Promise<{ width: number; height: number }> {
    const s = source.slice().buffer as ArrayBuffer;
    const a = await this.ask({ type: "picture", id: this.next++, source: s, maxSide }, [s]);
    if (a.type !== "loaded") throw new Error("mask worker answered " + a.type);
    return { width: a.width, height: a.height };
  }

  // The shown canvas, drawn by the worker from now on.
  attach(canvas: HTMLCanvasElement) {
    const offscreen = canvas.transferControlToOffscreen();
    this.worker.postMessage({ type: "attach", canvas: offscreen } satisfies MaskRequest, [offscreen]);
  }

  stroke(from: { x: number; y: number }, to: { x: number; y: number }, radius: number, brush: Brush) {
    this.worker.postMessage({ type: "stroke", from, to, radius, brush } satisfies MaskRequest);
  }

  fill() {
    this.worker.postMessage({ type: "fill" } satisfies MaskRequest);
  }

  // The mask's PNG, after every stroke sent before; with the encoding's time.
  async png(): Promise<{ bytes: Uint8Array; ms: number }> {
    const a = await this.ask({ type: "encode", id: this.next++ });
    if (a.type !== "png") throw new Error("mask worker answered " + a.type);
    return { bytes: new Uint8Array(a.bytes), ms: a.ms };
  }

  close() {
    this.started?.terminate();
    this.started = null;
    this.failAll(new Error("cancelled"));
  }
}
