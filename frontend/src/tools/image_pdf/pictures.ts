// The image XObjects of the PDF. A JPEG goes in as its own bytes (DCT) and a
// PNG as its own compressed rows where PDF's Flate predictors can read them,
// so the PDF is about as large as its pictures; everything else is re-filtered
// like a PNG and compressed. Orientation is left to the page's matrix.
import { unzlibSync, zlibSync } from "fflate";

export interface PdfPicture {
  // The stored picture, before orientation.
  width: number;
  height: number;
  // EXIF orientation 1-8, drawn by the page's matrix.
  orientation: number;
  // Entries of the image dictionary besides the size, the length and the mask.
  colorSpace: string;
  bitsPerComponent: number;
  filter: "/DCTDecode" | "/FlateDecode";
  decodeParms?: string;
  decode?: string;
  // A colour-key mask (/Mask array).
  colorKey?: string;
  data: Uint8Array;
  // 8- or 16-bit alpha, Flate with predictors.
  softMask?: { data: Uint8Array; bitsPerComponent: number; decodeParms: string };
}

const MAX_SEGMENTS = 4096;
const MAX_IFD_ENTRIES = 512;

function be16(b: Uint8Array, at: number): number {
  return (b[at] << 8) | b[at + 1];
}

function be32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
}

function startsWith(b: Uint8Array, at: number, text: string): boolean {
  if (at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// The orientation tag of a TIFF-structured EXIF block's first directory; 1
// when it is missing or out of range.
export function exifOrientation(tiff: Uint8Array): number {
  if (tiff.length < 8) return 1;
  const little = tiff[0] === 0x49 && tiff[1] === 0x49;
  if (!little && !(tiff[0] === 0x4d && tiff[1] === 0x4d)) return 1;
  const u16 = (at: number) => (little ? tiff[at] | (tiff[at + 1] << 8) : be16(tiff, at));
  const u32 = (at: number) => (little ? (tiff[at] | (tiff[at + 1] << 8) | (tiff[at + 2] << 16)) + tiff[at + 3] * 0x1000000 : be32(tiff, at));
  if (u16(2) !== 42) return 1;
  const directory = u32(4);
  if (directory + 2 > tiff.length) return 1;
  const count = u16(directory);
  if (count > MAX_IFD_ENTRIES || directory + 2 + count * 12 > tiff.length) return 1;
  for (let i = 0; i < count; i++) {
    const entry = directory + 2 + i * 12;
    if (u16(entry) === 0x0112 && u16(entry + 2) === 3 && u32(entry + 4) === 1) {
      const value = u16(entry + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

export interface JpegHeader {
  width: number;
  height: number;
  components: number;
  orientation: number;
  adobe: boolean;
  rgbIds: boolean;
}

// The frame header of a JPEG that PDF's DCT filter reads as it is: baseline,
// extended or progressive Huffman coding with 8-bit samples and 1, 3 or 4
// components. Anything else (arithmetic, lossless, 12-bit, a height given
// later by a DNL marker) gives null.
export function readJpegHeader(b: Uint8Array): JpegHeader | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let at = 2;
  let orientation = 1;
  let exifSeen = false;
  let adobe = false;
  let frame: Omit<JpegHeader, "orientation" | "adobe"> | null = null;
  for (let segments = 0; segments < MAX_SEGMENTS; segments++) {
    if (at >= b.length || b[at] !== 0xff) return null;
    while (at < b.length && b[at] === 0xff) at++;
    if (at >= b.length) return null;
    const marker = b[at++];
    if ((marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) continue;
    // The headers end at the first scan.
    if (marker === 0xda) return frame && { ...frame, orientation, adobe };
    if (marker === 0xd8 || marker === 0xd9) return null;
    if (at + 2 > b.length) return null;
    const length = be16(b, at);
    if (length < 2 || at + length > b.length) return null;
    const data = at + 2;
    const end = at + length;
    if (marker === 0xe1 && !exifSeen && startsWith(b, data, "Exif\0\0")) {
      exifSeen = true;
      orientation = exifOrientation(b.subarray(data + 6, end));
    } else if (marker === 0xee && startsWith(b, data, "Adobe") && end - data >= 12) {
      adobe = true;
    } else if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (frame || marker > 0xc2 || length < 8) return null;
      const components = b[data + 5];
      const height = be16(b, data + 1);
      const width = be16(b, data + 3);
      if (b[data] !== 8 || width === 0 || height === 0 || ![1, 3, 4].includes(components)) return null;
      if (length < 8 + 3 * components) return null;
      const ids = [0, 1, 2].map((k) => b[data + 6 + 3 * k]);
      const rgbIds = components === 3 && ids[0] === 0x52 && ids[1] === 0x47 && ids[2] === 0x42;
      frame = { width, height, components, rgbIds };
    }
    at = end;
  }
  return null;
}

export function jpegPicture(bytes: Uint8Array): PdfPicture {
  const header = readJpegHeader(bytes);
  if (!header) throw new Error("image-pdf:decode");
  const picture: PdfPicture = {
    width: header.width,
    height: header.height,
    orientation: header.orientation,
    colorSpace: header.components === 1 ? "/DeviceGray" : header.components === 3 ? "/DeviceRGB" : "/DeviceCMYK",
    bitsPerComponent: 8,
    filter: "/DCTDecode",
    data: bytes,
  };
  // Adobe's CMYK JPEGs store the inks inverted.
  if (header.components === 4 && header.adobe) picture.decode = "[1 0 1 0 1 0 1 0]";
  // Without an Adobe segment a reader would take three components for YCbCr;
  // components named R, G, B are not.
  if (header.rgbIds && !header.adobe) picture.decodeParms = "<< /ColorTransform 0 >>";
  return picture;
}

// ---- PNG

export interface PngHeader {
  width: number;
  height: number;
  bitDepth: number;
  colorType: number;
  interlaced: boolean;
  orientation: number;
  palette: Uint8Array | null;
  transparency: Uint8Array | null;
  // The compressed rows, the IDAT chunks' data in order.
  idat: Uint8Array[];
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const PNG_DEPTHS: Record<number, number[]> = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const PNG_CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

export function readPngHeader(b: Uint8Array): PngHeader | null {
  if (b.length < 8 + 25 || PNG_SIGNATURE.some((v, i) => b[i] !== v)) return null;
  let at = 8;
  let header: PngHeader | null = null;
  let exifSeen = false;
  while (at + 12 <= b.length) {
    const length = be32(b, at);
    const data = at + 8;
    if (length > b.length - data - 4) return null;
    const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
    if (!header) {
      if (type !== "IHDR" || length !== 13) return null;
      const [bitDepth, colorType, compression, filter, interlace] = b.subarray(data + 8, data + 13);
      const width = be32(b, data);
      const height = be32(b, data + 4);
      if (!PNG_DEPTHS[colorType]?.includes(bitDepth) || compression !== 0 || filter !== 0 || interlace > 1) return null;
      if (width === 0 || height === 0) return null;
      header = { width, height, bitDepth, colorType, interlaced: interlace === 1, orientation: 1, palette: null, transparency: null, idat: [] };
    } else if (type === "PLTE") {
      if (length % 3 !== 0 || length === 0 || length > 768) return null;
      header.palette = b.subarray(data, data + length);
    } else if (type === "tRNS") {
      header.transparency = b.subarray(data, data + length);
    } else if (type === "eXIf" && header.idat.length === 0 && !exifSeen) {
      exifSeen = true;
      header.orientation = exifOrientation(b.subarray(data, data + length));
    } else if (type === "IDAT") {
      header.idat.push(b.subarray(data, data + length));
    } else if (type === "IEND") {
      break;
    }
    at = data + length + 4;
  }
  if (!header || header.idat.length === 0) return null;
  if (header.colorType === 3 && !header.palette) return null;
  return header;
}

function concat(parts: readonly Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function predictorParms(colors: number, bits: number, columns: number): string {
  return `<< /Predictor 15 /Colors ${colors} /BitsPerComponent ${bits} /Columns ${columns} >>`;
}

function rowBytes(width: number, channels: number, bits: number): number {
  return Math.ceil((width * channels * bits) / 8);
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = p > a ? p - a : a - p;
  const pb = p > b ? p - b : b - p;
  const pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// PNG's filters undone: the rows without their filter bytes.
export function unfilterRows(filtered: Uint8Array, height: number, stride: number, pixelBytes: number): Uint8Array {
  if (filtered.length !== height * (stride + 1)) throw new Error("image-pdf:decode");
  const out = new Uint8Array(height * stride);
  const zero = new Uint8Array(stride);
  const n = pixelBytes;
  for (let y = 0; y < height; y++) {
    const type = filtered[y * (stride + 1)];
    const src = filtered.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = out.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : zero;
    switch (type) {
      case 0: cur.set(src); break;
      case 1:
        for (let x = 0; x < stride; x++) cur[x] = src[x] + (x >= n ? cur[x - n] : 0);
        break;
      case 2:
        for (let x = 0; x < stride; x++) cur[x] = src[x] + up[x];
        break;
      case 3:
        for (let x = 0; x < stride; x++) cur[x] = src[x] + (((x >= n ? cur[x - n] : 0) + up[x]) >> 1);
        break;
      case 4:
        for (let x = 0; x < n && x < stride; x++) cur[x] = src[x] + up[x];
        for (let x = n; x < stride; x++) cur[x] = src[x] + paeth(cur[x - n], up[x], up[x - n]);
        break;
      default: throw new Error("image-pdf:decode");
    }
  }
  return out;
}

// |f| of a filtered byte read as signed.
const SIGNED_SIZE = Uint8Array.from({ length: 256 }, (_, v) => (v < 128 ? v : 256 - v));

// Rows filtered the way PNG writers choose: per row the filter whose output
// has the smallest sum of absolute values (all five summed in one pass).
export function filterRows(rows: Uint8Array, height: number, stride: number, pixelBytes: number): Uint8Array {
  const out = new Uint8Array(height * (stride + 1));
  const zero = new Uint8Array(stride);
  const n = pixelBytes;
  const size = SIGNED_SIZE;
  for (let y = 0; y < height; y++) {
    const cur = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : zero;
    let s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (let x = 0; x < stride; x++) {
      const v = cur[x];
      const a = x >= n ? cur[x - n] : 0;
      const b = up[x];
      const c = x >= n ? up[x - n] : 0;
      s0 += size[v];
      s1 += size[(v - a) & 0xff];
      s2 += size[(v - b) & 0xff];
      s3 += size[(v - ((a + b) >> 1)) & 0xff];
      s4 += size[(v - paeth(a, b, c)) & 0xff];
    }
    const sums = [s0, s1, s2, s3, s4];
    let best = 0;
    for (let t = 1; t < 5; t++) if (sums[t] < sums[best]) best = t;
    const dst = out.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    out[y * (stride + 1)] = best;
    switch (best) {
      case 0: dst.set(cur); break;
      case 1:
        for (let x = 0; x < stride; x++) dst[x] = cur[x] - (x >= n ? cur[x - n] : 0);
        break;
      case 2:
        for (let x = 0; x < stride; x++) dst[x] = cur[x] - up[x];
        break;
      case 3:
        for (let x = 0; x < stride; x++) dst[x] = cur[x] - (((x >= n ? cur[x - n] : 0) + up[x]) >> 1);
        break;
      default:
        for (let x = 0; x < stride; x++) dst[x] = cur[x] - (x >= n ? paeth(cur[x - n], up[x], up[x - n]) : up[x]);
    }
  }
  return out;
}

// zlib streams through the platform's own codec where there is one (many
// times faster than the script's), else through fflate.
async function through(bytes: Uint8Array, stream: (CompressionStream | DecompressionStream) | null, fallback: () => Uint8Array): Promise<Uint8Array> {
  if (!stream) return fallback();
  const out = await new Response(new Blob([bytes as BlobPart]).stream().pipeThrough(stream)).arrayBuffer();
  return new Uint8Array(out);
}

export function zlib(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = typeof CompressionStream === "function" ? new CompressionStream("deflate") : null;
  return through(bytes, stream, () => zlibSync(bytes, { level: 6 }));
}

async function unzlib(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = typeof DecompressionStream === "function" ? new DecompressionStream("deflate") : null;
  try {
    return await through(bytes, stream, () => unzlibSync(bytes));
  } catch {
    throw new Error("image-pdf:decode");
  }
}

async function flatePicture(rows: Uint8Array, width: number, height: number, channels: number, bits: number): Promise<{ data: Uint8Array; decodeParms: string }> {
  const stride = rowBytes(width, channels, bits);
  const pixelBytes = Math.max(1, (channels * bits) >> 3);
  return { data: await zlib(filterRows(rows, height, stride, pixelBytes)), decodeParms: predictorParms(channels, bits, width) };
}

// The samples of one channel taken out of interleaved 8- or 16-bit pixels.
function splitChannels(rows: Uint8Array, pixels: number, channels: number, sampleBytes: number, from: number, count: number): Uint8Array {
  const out = new Uint8Array(pixels * count * sampleBytes);
  const pixelBytes = channels * sampleBytes;
  const keep = count * sampleBytes;
  for (let p = 0, src = from * sampleBytes, dst = 0; p < pixels; p++, src += pixelBytes, dst += keep) {
    for (let k = 0; k < keep; k++) out[dst + k] = rows[src + k];
  }
  return out;
}

function paletteSpace(palette: Uint8Array): string {
  let hex = "";
  for (const v of palette) hex += v.toString(16).padStart(2, "0");
  return `[/Indexed /DeviceRGB ${palette.length / 3 - 1} <${hex}>]`;
}

// The colour-key mask of a grey or RGB tRNS chunk: the one colour that is clear.
function colorKey(h: PngHeader): string | undefined {
  const t = h.transparency;
  if (!t) return undefined;
  const values = h.colorType === 0 && t.length >= 2 ? [be16(t, 0)] : h.colorType === 2 && t.length >= 6 ? [be16(t, 0), be16(t, 2), be16(t, 4)] : null;
  if (!values) return undefined;
  const max = (1 << h.bitDepth) - 1;
  if (values.some((v) => v > max)) return undefined;
  return `[${values.map((v) => `${v} ${v}`).join(" ")}]`;
}

// Whether PDF can read the PNG's rows without decoding them, as the picture
// itself (a palette with transparency keeps its rows and adds a mask).
export async function pngPicture(bytes: Uint8Array): Promise<PdfPicture> {
  const h = readPngHeader(bytes);
  if (!h || h.interlaced) throw new Error("image-pdf:decode");
  const channels = PNG_CHANNELS[h.colorType];
  const stride = rowBytes(h.width, channels, h.bitDepth);
  const pixelBytes = Math.max(1, (channels * h.bitDepth) >> 3);
  const compressed = concat(h.idat);
  // Inflated once to prove the rows whole: a damaged file fails here rather
  // than giving a PDF that no reader can draw.
  const filtered = await unzlib(compressed);
  if (filtered.length !== h.height * (stride + 1)) throw new Error("image-pdf:decode");
  const base = { width: h.width, height: h.height, orientation: h.orientation, filter: "/FlateDecode" as const };

  if (h.colorType === 0 || h.colorType === 2 || h.colorType === 3) {
    const picture: PdfPicture = {
      ...base,
      colorSpace: h.colorType === 0 ? "/DeviceGray" : h.colorType === 2 ? "/DeviceRGB" : paletteSpace(h.palette!),
      bitsPerComponent: h.bitDepth,
      decodeParms: predictorParms(h.colorType === 2 ? 3 : 1, h.bitDepth, h.width),
      data: compressed,
    };
    if (h.colorType !== 3) {
      picture.colorKey = colorKey(h);
    } else if (h.transparency && h.transparency.some((a) => a !== 255)) {
      const indexes = unfilterRows(filtered, h.height, stride, pixelBytes);
      const alpha = new Uint8Array(h.width * h.height);
      const perByte = 8 / h.bitDepth;
      const mask = (1 << h.bitDepth) - 1;
      for (let y = 0; y < h.height; y++) {
        for (let x = 0; x < h.width; x++) {
          const byte = indexes[y * stride + Math.floor(x / perByte)];
          const index = (byte >> ((perByte - 1 - (x % perByte)) * h.bitDepth)) & mask;
          alpha[y * h.width + x] = index < h.transparency.length ? h.transparency[index] : 255;
        }
      }
      picture.softMask = { bitsPerComponent: 8, ...(await flatePicture(alpha, h.width, h.height, 1, 8)) };
    }
    return picture;
  }

  // Grey or RGB with alpha: the colour and the alpha become two pictures.
  const rows = unfilterRows(filtered, h.height, stride, pixelBytes);
  const sampleBytes = h.bitDepth >> 3;
  const colors = channels - 1;
  const pixels = h.width * h.height;
  const color = await flatePicture(splitChannels(rows, pixels, channels, sampleBytes, 0, colors), h.width, h.height, colors, h.bitDepth);
  const alpha = splitChannels(rows, pixels, channels, sampleBytes, colors, 1);
  const picture: PdfPicture = { ...base, colorSpace: colors === 1 ? "/DeviceGray" : "/DeviceRGB", bitsPerComponent: h.bitDepth, ...color };
  if (alpha.some((a) => a !== 255)) picture.softMask = { bitsPerComponent: h.bitDepth, ...(await flatePicture(alpha, h.width, h.height, 1, h.bitDepth)) };
  return picture;
}

// Which of the two readers takes a file's own bytes, by its header alone;
// null when the picture must come from the native rendering.
export function originalKind(bytes: Uint8Array): "jpeg" | "png" | null {
  if (readJpegHeader(bytes)) return "jpeg";
  const png = readPngHeader(bytes);
  return png && !png.interlaced ? "png" : null;
}

// The stored size of an original after its orientation, to compare with what
// the inspection saw.
export function orientedSize(bytes: Uint8Array): { width: number; height: number } | null {
  const h = readJpegHeader(bytes) ?? readPngHeader(bytes);
  if (!h) return null;
  return h.orientation >= 5 ? { width: h.height, height: h.width } : { width: h.width, height: h.height };
}

// A picture from the native rendering (8-bit RGBA over white, upright):
// grey when every pixel is, RGB otherwise.
export async function renderedPicture(png: Uint8Array): Promise<PdfPicture> {
  const h = readPngHeader(png);
  if (!h || h.interlaced || h.bitDepth !== 8 || h.colorType !== 6) return pngPicture(png);
  const stride = h.width * 4;
  const rows = unfilterRows(await unzlib(concat(h.idat)), h.height, stride, 4);
  const pixels = h.width * h.height;
  let grey = true;
  for (let i = 0; i < rows.length && grey; i += 4) grey = rows[i] === rows[i + 1] && rows[i] === rows[i + 2];
  const colors = grey ? 1 : 3;
  const color = await flatePicture(splitChannels(rows, pixels, 4, 1, 0, colors), h.width, h.height, colors, 8);
  return { width: h.width, height: h.height, orientation: 1, filter: "/FlateDecode", colorSpace: grey ? "/DeviceGray" : "/DeviceRGB", bitsPerComponent: 8, ...color };
}
