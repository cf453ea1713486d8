// The icon set the page makes from one picture: square PNGs of the chosen
// sizes and, optionally, a Windows icon holding the sizes up to 256, all in
// one ZIP.

export const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512, 1024] as const;
export const DEFAULT_SIZES: readonly number[] = [16, 32, 48, 64, 128, 256, 512];
export const ICO_MAX_SIZE = 256;

export function pngName(size: number): string {
  return `icon_${size}x${size}.png`;
}

export const ICO_NAME = "icon.ico";

// The names of the archive's entries, in archive order.
export function archiveEntries(sizes: readonly number[], withIco: boolean): string[] {
  const sorted = [...new Set(sizes)].sort((a, b) => a - b);
  const names = sorted.map(pngName);
  if (withIco && sorted.some((s) => s <= ICO_MAX_SIZE)) names.push(ICO_NAME);
  return names;
}

// Where a picture of w × h sits in a square of `size`: scaled to fit, centred.
export function fitSquare(width: number, height: number, size: number): { x: number; y: number; width: number; height: number } {
  const scale = size / Math.max(width, height, 1);
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  return { x: Math.floor((size - w) / 2), y: Math.floor((size - h) / 2), width: w, height: h };
}

// An ICO file whose images are PNGs (read by every Windows since Vista).
export function icoFile(images: { size: number; png: Uint8Array }[]): Uint8Array {
  const list = images.filter((i) => i.size <= ICO_MAX_SIZE).sort((a, b) => a.size - b.size);
  const headerBytes = 6 + 16 * list.length;
  const total = headerBytes + list.reduce((n, i) => n + i.png.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint16(2, 1, true); // type: icon
  view.setUint16(4, list.length, true);
  let offset = headerBytes;
  list.forEach((image, k) => {
    const at = 6 + 16 * k;
    out[at] = image.size >= 256 ? 0 : image.size; // 0 means 256
    out[at + 1] = image.size >= 256 ? 0 : image.size;
    view.setUint16(at + 4, 1, true); // colour planes
    view.setUint16(at + 6, 32, true); // bits per pixel
    view.setUint32(at + 8, image.png.length, true);
    view.setUint32(at + 12, offset, true);
    out.set(image.png, offset);
    offset += image.png.length;
  });
  return out;
}
