// The mask as the PNG the export takes: grey and alpha, the alpha being the
// mask, written without a canvas so the worker and the tests share it. Two
// bytes a pixel and the fastest deflate: a 4096-pixel mask is mostly runs.
import { pngFile } from "../pdf_pages/png";

export function encodeMaskPng(mask: Uint8Array, width: number, height: number): Uint8Array {
  if (mask.length !== width * height) throw new Error("mask size does not match");
  const stride = width * 2 + 1;
  const raw = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    let o = y * stride + 1;
    const row = y * width;
    for (let x = 0; x < width; x++) {
      raw[o++] = 255;
      raw[o++] = mask[row + x];
    }
  }
  return pngFile(raw, width, height, 4, 1); // grey with alpha
}
