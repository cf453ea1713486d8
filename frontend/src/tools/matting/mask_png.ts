// The mask as the PNG the export takes: grey and alpha, the alpha being the
// mask, written without a canvas so the worker and the tests share it. Two
// bytes a pixel and the fastest deflate: a 4096-pixel mask is mostly runs.
import { zlibSync } from "fflate";
import { chunk } from "../pdf_pages/png";

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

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
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8; // bits per sample
  header[9] = 4; // grey with alpha
  const parts = [new Uint8Array(SIGNATURE), chunk("IHDR", header), chunk("IDAT", zlibSync(raw, { level: 1 })), chunk("IEND", new Uint8Array(0))];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
