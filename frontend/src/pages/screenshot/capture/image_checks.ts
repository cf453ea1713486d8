// The capture's desktop picture as the page receives it: PNG bytes of the
// whole virtual screen, checked before anything is drawn.
export const INVALID_IMAGE = "screenshot:invalid-image";
export const MIN_IMAGE_BYTES = 8;
export const MAX_IMAGE_BYTES = 33554432;
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

export class CaptureImageError extends Error {
  constructor() {
    super(INVALID_IMAGE);
  }
}

// The bytes of a binary answer (an ArrayBuffer, a view, or an array of
// numbers), or null when it is none of them.
export function answerBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(answer as number[]);
  }
  return null;
}

export function checkImageBytes(answer: unknown): Uint8Array {
  const bytes = answerBytes(answer);
  if (!bytes || bytes.length < MIN_IMAGE_BYTES || bytes.length > MAX_IMAGE_BYTES) throw new CaptureImageError();
  if (!PNG_SIGNATURE.every((b, i) => bytes[i] === b)) throw new CaptureImageError();
  return bytes;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function readBounds(value: unknown): Bounds | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const whole = (n: unknown) => typeof n === "number" && Number.isInteger(n);
  if (!whole(v.x) || !whole(v.y) || !whole(v.width) || !whole(v.height)) return null;
  if ((v.width as number) < 1 || (v.height as number) < 1) return null;
  return { x: v.x as number, y: v.y as number, width: v.width as number, height: v.height as number };
}

// The decoded picture must be exactly the desktop's size.
export function checkDecodedSize(width: number, height: number, bounds: Bounds): void {
  if (width !== bounds.width || height !== bounds.height) throw new CaptureImageError();
}
