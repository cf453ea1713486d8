// The selected area, in picture pixels (the picture's top-left is 0,0):
// drawn by dragging, moved, resized by eight handles, or snapped to the
// window under the pointer.
import type { Bounds } from "./image_checks";
import type { Rect } from "./road";

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// The rectangle between two points, whole pixels, inside the picture.
export function spanRect(ax: number, ay: number, bx: number, by: number, width: number, height: number): Rect {
  const left = clamp(Math.floor(Math.min(ax, bx)), 0, width);
  const top = clamp(Math.floor(Math.min(ay, by)), 0, height);
  const right = clamp(Math.ceil(Math.max(ax, bx)), 0, width);
  const bottom = clamp(Math.ceil(Math.max(ay, by)), 0, height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// Where each handle sits on the rectangle.
export function handlePoint(rect: Rect, handle: Handle): { x: number; y: number } {
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  const points: Record<Handle, [number, number]> = {
    nw: [rect.x, rect.y],
    n: [cx, rect.y],
    ne: [right, rect.y],
    e: [right, cy],
    se: [right, bottom],
    s: [cx, bottom],
    sw: [rect.x, bottom],
    w: [rect.x, cy],
  };
  const [x, y] = points[handle];
  return { x, y };
}

// The handle within `reach` picture pixels of the point, if any.
export function handleAt(rect: Rect, x: number, y: number, reach: number): Handle | null {
  for (const handle of HANDLES) {
    const p = handlePoint(rect, handle);
    if (Math.abs(p.x - x) <= reach && Math.abs(p.y - y) <= reach) return handle;
  }
  return null;
}

// Drags one handle to the point; the opposite side stays, and the
// rectangle turns over when the handle crosses it.
export function resizeRect(rect: Rect, handle: Handle, x: number, y: number, width: number, height: number): Rect {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  if (handle.includes("w")) left = x;
  if (handle.includes("e")) right = x;
  if (handle.startsWith("n")) top = y;
  if (handle.startsWith("s")) bottom = y;
  return spanRect(left, top, right, bottom, width, height);
}

// Moves the rectangle by a distance, kept whole inside the picture.
export function moveRect(rect: Rect, dx: number, dy: number, width: number, height: number): Rect {
  return {
    ...rect,
    x: clamp(Math.round(rect.x + dx), 0, width - rect.width),
    y: clamp(Math.round(rect.y + dy), 0, height - rect.height),
  };
}

// The smallest window of the desktop that holds the point, in picture
// pixels and cut to the picture; none when no window does.
export function windowAt(windows: readonly Rect[], bounds: Bounds, x: number, y: number): Rect | null {
  let best: Rect | null = null;
  for (const w of windows) {
    const r = spanRect(w.x - bounds.x, w.y - bounds.y, w.x - bounds.x + w.width, w.y - bounds.y + w.height, bounds.width, bounds.height);
    if (r.width < 1 || r.height < 1) continue;
    if (x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) continue;
    if (!best || r.width * r.height < best.width * best.height) best = r;
  }
  return best;
}

export function sizeText(rect: Rect): string {
  return `${rect.width} × ${rect.height}`;
}

// Where a panel about the selection goes (all in the same units): beside it
// on the right, else on the left, else below or above it, always whole on
// the screen, so that it reads next to what it speaks of.
export function panelBeside(
  rect: Rect,
  panel: { width: number; height: number },
  screen: { width: number; height: number },
  gap = 12,
  margin = 8,
): { x: number; y: number } {
  const fitsX = (x: number) => x >= margin && x + panel.width <= screen.width - margin;
  const fitsY = (y: number) => y >= margin && y + panel.height <= screen.height - margin;
  const keepX = (x: number) => clamp(x, margin, Math.max(margin, screen.width - margin - panel.width));
  const keepY = (y: number) => clamp(y, margin, Math.max(margin, screen.height - margin - panel.height));
  const right = rect.x + rect.width + gap;
  if (fitsX(right)) return { x: right, y: keepY(rect.y) };
  const left = rect.x - gap - panel.width;
  if (fitsX(left)) return { x: left, y: keepY(rect.y) };
  const below = rect.y + rect.height + gap;
  if (fitsY(below)) return { x: keepX(rect.x + rect.width - panel.width), y: below };
  const above = rect.y - gap - panel.height;
  if (fitsY(above)) return { x: keepX(rect.x + rect.width - panel.width), y: above };
  return { x: keepX(rect.x + rect.width - panel.width), y: keepY(rect.y) };
}
