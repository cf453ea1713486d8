// The background removal's mask off the window's thread: the preview's
// pixels and its mask live here, brush strokes are drawn into the shown
// canvas (handed over as an OffscreenCanvas) and the export's PNG is encoded
// here too.
import { alphaOf, stroke, type Brush } from "./matting";
import { encodeMaskPng } from "./mask_png";

export type MaskRequest =
  | { type: "load"; id: number; preview: ArrayBuffer; source: ArrayBuffer }
  | { type: "picture"; id: number; source: ArrayBuffer; maxSide: number }
  | { type: "attach"; canvas: OffscreenCanvas }
  | { type: "stroke"; from: Point; to: Point; radius: number; brush: Brush }
  | { type: "fill" }
  | { type: "encode"; id: number };

export type MaskAnswer =
  | { type: "loaded"; id: number; width: number; height: number }
  | { type: "png"; id: number; bytes: ArrayBuffer; ms: number }
  | { type: "error"; id: number; message: string };

interface Point {
  x: number;
  y: number;
}

let width = 0;
let height = 0;
let colours: Uint8ClampedArray | null = null; // RGBA of the picture at the preview's size
let mask: Uint8Array | null = null; // one byte a pixel, 255 kept
let view: OffscreenCanvasRenderingContext2D | null = null;

function answer(message: MaskAnswer, transfer: Transferable[] = []) {
  (self as unknown as Worker).postMessage(message, transfer);
}

async function load(preview: ArrayBuffer, source: ArrayBuffer) {
  const shown = await createImageBitmap(new Blob([preview], { type: "image/png" }));
  const work = new OffscreenCanvas(shown.width, shown.height);
  const g = work.getContext("2d", { willReadFrequently: true });
  if (!g) throw new Error("no 2d context");
  g.drawImage(shown, 0, 0);
  const alpha = alphaOf(g.getImageData(0, 0, work.width, work.height).data);
  // The colours come from the picture itself: under a removed part the
  // preview keeps none, and a restore brings them back.
  const original = await createImageBitmap(new Blob([source]));
  g.globalCompositeOperation = "copy";
  g.drawImage(original, 0, 0, work.width, work.height);
  colours = g.getImageData(0, 0, work.width, work.height).data;
  mask = alpha;
  width = work.width;
  height = work.height;
  view = null;
}

// The picture alone, before any segmentation: at most `maxSide` on its
// longer side, everything kept, so the brushes work on it at once.
async function picture(source: ArrayBuffer, maxSide: number) {
  const original = await createImageBitmap(new Blob([source]));
  const scale = Math.min(1, maxSide / Math.max(original.width, original.height));
  const w = Math.max(1, Math.round(original.width * scale)), h = Math.max(1, Math.round(original.height * scale));
  const work = new OffscreenCanvas(w, h);
  const g = work.getContext("2d", { willReadFrequently: true });
  if (!g) throw new Error("no 2d context");
  g.drawImage(original, 0, 0, w, h);
  colours = g.getImageData(0, 0, w, h).data;
  mask = new Uint8Array(w * h).fill(255);
  width = w;
  height = h;
  view = null;
}

// Draws the picture in a box with the mask as its alpha.
function paint(x0: number, y0: number, x1: number, y1: number) {
  if (!view || !colours || !mask) return;
  const left = Math.max(0, Math.floor(x0)), top = Math.max(0, Math.floor(y0));
  const right = Math.min(width, Math.ceil(x1)), bottom = Math.min(height, Math.ceil(y1));
  if (right <= left || bottom <= top) return;
  const box = new ImageData(right - left, bottom - top);
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      const from = (y * width + x) * 4, to = ((y - top) * box.width + (x - left)) * 4;
      box.data[to] = colours[from];
      box.data[to + 1] = colours[from + 1];
      box.data[to + 2] = colours[from + 2];
      box.data[to + 3] = mask[y * width + x];
    }
  }
  view.putImageData(box, left, top);
}

self.onmessage = async (event: MessageEvent<MaskRequest>) => {
  const request = event.data;
  switch (request.type) {
    case "load":
    case "picture":
      try {
        if (request.type === "load") await load(request.preview, request.source);
        else await picture(request.source, request.maxSide);
        answer({ type: "loaded", id: request.id, width, height });
      } catch (e) {
        answer({ type: "error", id: request.id, message: String((e as Error)?.message ?? e) });
      }
      return;
    case "attach":
      request.canvas.width = width;
      request.canvas.height = height;
      view = request.canvas.getContext("2d");
      paint(0, 0, width, height);
      return;
    case "stroke": {
      if (!mask) return;
      const { from, to, radius } = request;
      stroke(mask, width, height, from, to, radius, request.brush);
      paint(Math.min(from.x, to.x) - radius - 1, Math.min(from.y, to.y) - radius - 1, Math.max(from.x, to.x) + radius + 1, Math.max(from.y, to.y) + radius + 1);
      return;
    }
    case "fill":
      mask?.fill(255);
      paint(0, 0, width, height);
      return;
    case "encode":
      try {
        if (!mask) throw new Error("no mask");
        const started = performance.now();
        const png = encodeMaskPng(mask, width, height);
        const bytes = png.buffer.slice(png.byteOffset, png.byteOffset + png.byteLength) as ArrayBuffer;
        answer({ type: "png", id: request.id, bytes, ms: performance.now() - started }, [bytes]);
      } catch (e) {
        answer({ type: "error", id: request.id, message: String((e as Error)?.message ?? e) });
      }
  }
};
