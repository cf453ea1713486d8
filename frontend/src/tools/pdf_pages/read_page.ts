// What a PDF page holds for a Word document: its text runs with their
// positions and styles, and its pictures with their placement, read through
// pdf.js. The pdf.js module is handed in, so the same code reads pages in
// the page's worker and in the unit tests.
import { encodePng } from "./png";
import type { PageContent, PagePicture, TextRun } from "./layout";

type Matrix = [number, number, number, number, number, number];

export interface PdfjsParts {
  OPS: Record<string, number>;
}

interface TextItemLike {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  fontName?: string;
}

interface TextChunk {
  items: unknown[];
  styles: Record<string, { fontFamily?: string }>;
}

interface ObjectStore {
  get(id: string, callback?: (value: unknown) => void): unknown;
  has?(id: string): boolean;
}

export interface PageLike {
  getViewport(options: { scale: number }): { width: number; height: number; transform: number[] };
  streamTextContent(): ReadableStream<TextChunk>;
  getOperatorList(): Promise<{ fnArray: number[]; argsArray: unknown[][] }>;
  objs: ObjectStore;
  commonObjs: ObjectStore;
}

interface RawImage {
  width: number;
  height: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray;
  bitmap?: ImageBitmap;
}

// Larger pictures are scaled down to this many pixels a side.
const MAX_PICTURE_SIDE = 2400;

export function multiply(m: number[], n: number[]): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

function styleOf(name: string): { bold: boolean; italic: boolean } {
  return { bold: /bold|black|heavy|semibold|demi/i.test(name), italic: /italic|oblique/i.test(name) };
}

function fontName(page: PageLike, id: string, family: string | undefined): string {
  try {
    if (page.commonObjs.has?.(id)) {
      const font = page.commonObjs.get(id) as { name?: unknown } | null;
      if (font && typeof font.name === "string") return font.name;
    }
  } catch {
    // Not loaded: the family name is all there is.
  }
  return family ?? "";
}

async function objectOf(store: ObjectStore, id: string): Promise<unknown> {
  return new Promise((resolve) => {
    try {
      store.get(id, resolve);
    } catch {
      resolve(null);
    }
  });
}

// RGBA pixels of an image object, whatever form pdf.js gave it.
function rgbaOf(image: RawImage): Uint8Array | null {
  const { width, height, kind, data } = image;
  if (image.bitmap && typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(image.bitmap, 0, 0);
    return new Uint8Array(context.getImageData(0, 0, width, height).data.buffer);
  }
  if (!data) return null;
  const out = new Uint8Array(width * height * 4);
  if (kind === 3) {
    out.set(data.subarray(0, out.length));
  } else if (kind === 2) {
    for (let i = 0, j = 0; i < width * height; i++, j += 3) {
      out[i * 4] = data[j];
      out[i * 4 + 1] = data[j + 1];
      out[i * 4 + 2] = data[j + 2];
      out[i * 4 + 3] = 255;
    }
  } else if (kind === 1) {
    // One bit a pixel, rows padded to whole bytes; a set bit is white.
    const stride = (width + 7) >> 3;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const bit = (data[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
        const v = bit ? 255 : 0;
        const o = (y * width + x) * 4;
        out[o] = out[o + 1] = out[o + 2] = v;
        out[o + 3] = 255;
      }
    }
  } else {
    return null;
  }
  return out;
}

function shrink(rgba: Uint8Array, width: number, height: number): { rgba: Uint8Array; width: number; height: number } {
  const scale = Math.min(1, MAX_PICTURE_SIDE / Math.max(width, height));
  if (scale >= 1) return { rgba, width, height };
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const out = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    const sy = Math.min(height - 1, Math.floor(y / scale));
    for (let x = 0; x < w; x++) {
      const sx = Math.min(width - 1, Math.floor(x / scale));
      out.set(rgba.subarray((sy * width + sx) * 4, (sy * width + sx) * 4 + 4), (y * w + x) * 4);
    }
  }
  return { rgba: out, width: w, height: h };
}

// The picture an image drawn under `ctm` gives, in page coordinates.
function placed(image: RawImage, ctm: Matrix, view: number[]): PagePicture | null {
  const rgba = rgbaOf(image);
  if (!rgba || image.width < 1 || image.height < 1) return null;
  const m = multiply(view, ctm);
  const corners = [
    [m[4], m[5]],
    [m[0] + m[4], m[1] + m[5]],
    [m[2] + m[4], m[3] + m[5]],
    [m[0] + m[2] + m[4], m[1] + m[3] + m[5]],
  ];
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  const width = Math.max(...xs) - x;
  const height = Math.max(...ys) - y;
  // Hairlines and specks drawn as images carry nothing for a document.
  if (width < 4 || height < 4) return null;
  const small = shrink(rgba, image.width, image.height);
  return { x, y, width, height, png: encodePng(small.rgba, small.width, small.height), pixelWidth: small.width, pixelHeight: small.height };
}

// The page's text read from its stream chunk by chunk: the webview's
// streams cannot be walked with for-await, which getTextContent does.
async function textContentOf(page: PageLike): Promise<TextChunk> {
  const reader = page.streamTextContent().getReader();
  const out: TextChunk = { items: [], styles: {} };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return out;
    Object.assign(out.styles, value.styles);
    for (const item of value.items) out.items.push(item);
  }
}

export async function readPage(page: PageLike, pdfjs: PdfjsParts): Promise<PageContent> {
  const viewport = page.getViewport({ scale: 1 });
  const view = viewport.transform;
  const { OPS } = pdfjs;
  // The operator list first: it loads the fonts, whose names tell the styles.
  const operators = await page.getOperatorList();
  const pictures: PagePicture[] = [];
  const stack: Matrix[] = [];
  let ctm: Matrix = [1, 0, 0, 1, 0, 0];
  for (let i = 0; i < operators.fnArray.length; i++) {
    const fn = operators.fnArray[i];
    const args = operators.argsArray[i] ?? [];
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() ?? ctm;
    else if (fn === OPS.transform) ctm = multiply(ctm, args as number[]);
    else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(ctm);
      if (Array.isArray(args[0]) && args[0].length === 6) ctm = multiply(ctm, args[0] as number[]);
    } else if (fn === OPS.paintFormXObjectEnd) ctm = stack.pop() ?? ctm;
    else if (fn === OPS.paintImageXObject || fn === OPS.paintInlineImageXObject) {
      let image: RawImage | null = null;
      if (typeof args[0] === "string") {
        const id = args[0];
        image = (await objectOf(id.startsWith("g_") ? page.commonObjs : page.objs, id)) as RawImage | null;
      } else if (args[0] && typeof args[0] === "object") {
        image = args[0] as RawImage;
      }
      if (image) {
        const picture = placed(image, ctm, view);
        if (picture) pictures.push(picture);
      }
    }
  }

  const content = await textContentOf(page);
  const runs: TextRun[] = [];
  for (const raw of content.items) {
    const item = raw as TextItemLike;
    if (typeof item.str !== "string" || !Array.isArray(item.transform) || item.str === "") continue;
    const m = multiply(view, item.transform);
    const size = Math.hypot(m[2], m[3]);
    // Turned text has no place in the lines of a page.
    if (size <= 0 || Math.abs(m[1]) > Math.abs(m[0]) * 0.1) continue;
    const name = fontName(page, item.fontName ?? "", content.styles[item.fontName ?? ""]?.fontFamily);
    runs.push({ text: item.str, x: m[4], baseline: m[5], size, width: (item.width ?? 0) * Math.hypot(view[0], view[1]), ...styleOf(name) });
  }
  return { width: viewport.width, height: viewport.height, runs, pictures };
}
