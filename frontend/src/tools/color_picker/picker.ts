// The overlay's arithmetic: page pixels to screen pixels, and the sampled
// square drawn large.
export interface ScreenBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const SAMPLE_INTERVAL_MS = 30;
export const MAGNIFIER_SIZE = 200;

export function isBounds(v: unknown): v is ScreenBounds {
  if (!v || typeof v !== "object") return false;
  const b = v as Record<string, unknown>;
  return [b.x, b.y, b.width, b.height].every((n) => typeof n === "number" && Number.isFinite(n)) && (b.width as number) > 0 && (b.height as number) > 0;
}

// Page pixels per screen pixel.
export function scaleOf(pageWidth: number, bounds: ScreenBounds): number {
  return pageWidth > 0 ? pageWidth / bounds.width : 1;
}

export function screenPoint(bounds: ScreenBounds, left: number, top: number, scale: number): { x: number; y: number } {
  return { x: Math.round(bounds.x + left / scale), y: Math.round(bounds.y + top / scale) };
}

export function drawMagnifier(
  context: CanvasRenderingContext2D,
  pixels: readonly number[],
  width = 21,
  height = 21,
  size = MAGNIFIER_SIZE,
): void {
  const cell = size / Math.max(width, height);
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, size, size);
  for (let row = 0; row < height; row++) {
    for (let col = 0; col < width; col++) {
      const i = (row * width + col) * 3;
      const r = pixels[i] ?? 0;
      const g = pixels[i + 1] ?? 0;
      const b = pixels[i + 2] ?? 0;
      context.fillStyle = `rgb(${r}, ${g}, ${b})`;
      context.fillRect(Math.floor(col * cell), Math.floor(row * cell), Math.ceil(cell), Math.ceil(cell));
    }
  }
  const cx = Math.floor(width / 2) * cell;
  const cy = Math.floor(height / 2) * cell;
  context.lineWidth = 2;
  context.strokeStyle = "rgba(0, 0, 0, 0.85)";
  context.strokeRect(cx - 1, cy - 1, cell + 2, cell + 2);
  context.strokeStyle = "rgba(255, 255, 255, 0.95)";
  context.lineWidth = 1;
  context.strokeRect(cx + 0.5, cy + 0.5, cell - 1, cell - 1);
}
