// The square of picture pixels the magnifier shows around the pointer,
// kept inside the picture; (cx, cy) is the pointer's cell in it.
export const LENS_PIXELS = 15;

export function magnifierSample(x: number, y: number, width: number, height: number) {
  const size = Math.min(LENS_PIXELS, width, height);
  const px = Math.min(width - 1, Math.max(0, Math.floor(x)));
  const py = Math.min(height - 1, Math.max(0, Math.floor(y)));
  const left = Math.min(width - size, Math.max(0, px - Math.floor(size / 2)));
  const top = Math.min(height - size, Math.max(0, py - Math.floor(size / 2)));
  return { x: left, y: top, size, cx: px - left, cy: py - top };
}
