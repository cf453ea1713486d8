// Messages between a page and its PDF rendering worker, and the size rule
// every rendered page keeps so the native page writers accept it.

// The largest page image the native sessions take: 16384 per side and
// 40,000,000 pixels in all.
export const MAX_PAGE_SIDE = 16384;
export const MAX_PAGE_PIXELS = 40_000_000;

export type RenderRequest =
  | { id: number; type: "open"; data: ArrayBuffer }
  | { id: number; type: "render"; page: number; dpi: number; background?: string }
  | { id: number; type: "close" };

export interface OpenedDocument {
  pageCount: number;
}

export interface RenderedPage {
  page: number;
  width: number;
  height: number;
  png: ArrayBuffer;
}

export type RenderReply =
  | { id: number; ok: true; value: OpenedDocument | RenderedPage | null }
  | { id: number; ok: false; error: string; password?: boolean };

// The scale (pixels per PDF point) that renders a page of `width` × `height`
// points at `dpi`, lowered until the image fits the limits; whole pixels of at
// least 1 per side.
export function pageRenderSize(width: number, height: number, dpi: number): { scale: number; width: number; height: number } {
  const w = Math.max(width, 1);
  const h = Math.max(height, 1);
  let scale = Math.max(dpi, 1) / 72;
  scale = Math.min(scale, MAX_PAGE_SIDE / w, MAX_PAGE_SIDE / h, Math.sqrt(MAX_PAGE_PIXELS / (w * h)));
  let pw = Math.max(1, Math.floor(w * scale));
  let ph = Math.max(1, Math.floor(h * scale));
  // Flooring keeps the sides inside; the product may still need one step down.
  while (pw * ph > MAX_PAGE_PIXELS) {
    scale *= 0.999;
    pw = Math.max(1, Math.floor(w * scale));
    ph = Math.max(1, Math.floor(h * scale));
  }
  return { scale, width: pw, height: ph };
}
