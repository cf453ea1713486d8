// A PDF of picture pages: one page per picture, placed in the page's box and
// turned there to its orientation.
import type { PdfPicture } from "./pictures";

export interface PdfImagePage {
  // The page in points.
  pageWidth: number;
  pageHeight: number;
  // Where the picture goes, in points from the lower left corner.
  x: number;
  y: number;
  width: number;
  height: number;
  picture: PdfPicture;
}

// Maps the image's unit square so that the picture stands as its EXIF
// orientation says, inside the same unit square.
const ORIENTATION_MATRIX: Record<number, string> = {
  2: "-1 0 0 1 1 0",
  3: "-1 0 0 -1 1 1",
  4: "1 0 0 -1 0 1",
  5: "0 -1 -1 0 1 1",
  6: "0 -1 1 0 0 1",
  7: "0 1 1 0 0 0",
  8: "0 1 -1 0 1 0",
};

function imageDictionary(p: PdfPicture, length: number, softMaskId: number | null): string {
  let d = `<< /Type /XObject /Subtype /Image /Width ${p.width} /Height ${p.height} /ColorSpace ${p.colorSpace} /BitsPerComponent ${p.bitsPerComponent}`;
  d += ` /Filter ${p.filter}`;
  if (p.decodeParms) d += ` /DecodeParms ${p.decodeParms}`;
  if (p.decode) d += ` /Decode ${p.decode}`;
  if (softMaskId !== null) d += ` /SMask ${softMaskId} 0 R`;
  else if (p.colorKey) d += ` /Mask ${p.colorKey}`;
  return `${d} /Length ${length} >>`;
}

const encoder = new TextEncoder();

function num(value: number): string {
  return Number.isInteger(value) ? String(value) : value.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
}

export function buildImagePdf(pages: readonly PdfImagePage[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const offsets: number[] = [];
  let length = 0;
  const put = (chunk: string | Uint8Array) => {
    const bytes = typeof chunk === "string" ? encoder.encode(chunk) : chunk;
    parts.push(bytes);
    length += bytes.length;
  };
  const object = (id: number, body: string, stream?: Uint8Array) => {
    offsets[id] = length;
    put(`${id} 0 obj\n${body}\n`);
    if (stream) {
      put("stream\n");
      put(stream);
      put("\nendstream\n");
    }
    put("endobj\n");
  };

  put("%PDF-1.7\n");
  put(new Uint8Array([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]));
  // Objects 1 and 2, then per page: page, contents, image and its mask.
  const pageIds: number[] = [];
  let next = 3;
  for (const page of pages) {
    pageIds.push(next);
    next += page.picture.softMask ? 4 : 3;
  }
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pages.length} >>`);
  pages.forEach((page, i) => {
    const pageId = pageIds[i];
    const picture = page.picture;
    const turn = ORIENTATION_MATRIX[picture.orientation];
    const content = encoder.encode(
      `q ${num(page.width)} 0 0 ${num(page.height)} ${num(page.x)} ${num(page.y)} cm ${turn ? `${turn} cm ` : ""}/Im0 Do Q`,
    );
    object(
      pageId,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${num(page.pageWidth)} ${num(page.pageHeight)}] ` +
        `/Resources << /XObject << /Im0 ${pageId + 2} 0 R >> >> /Contents ${pageId + 1} 0 R >>`,
    );
    object(pageId + 1, `<< /Length ${content.length} >>`, content);
    const mask = picture.softMask;
    object(pageId + 2, imageDictionary(picture, picture.data.length, mask ? pageId + 3 : null), picture.data);
    if (mask) {
      object(
        pageId + 3,
        `<< /Type /XObject /Subtype /Image /Width ${picture.width} /Height ${picture.height} /ColorSpace /DeviceGray ` +
          `/BitsPerComponent ${mask.bitsPerComponent} /Filter /FlateDecode /DecodeParms ${mask.decodeParms} /Length ${mask.data.length} >>`,
        mask.data,
      );
    }
  });
  const count = next;
  const xref = length;
  put(`xref\n0 ${count}\n0000000000 65535 f \n`);
  for (let id = 1; id < count; id++) put(`${String(offsets[id]).padStart(10, "0")} 00000 n \n`);
  put(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);

  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export type PageSize = "image" | "a4";

export const A4 = { width: 595.28, height: 841.89 };
export const A4_MARGIN = 28.35; // 1 cm
export const DEFAULT_DPI = 96;
const MAX_PAGE_POINTS = 14400;

// The page box and the picture's place in it: the picture's own size at its
// resolution, or fitted into A4 turned to the picture's orientation.
export function placePicture(
  pixelWidth: number,
  pixelHeight: number,
  dpiX: number | null,
  dpiY: number | null,
  size: PageSize,
): Pick<PdfImagePage, "pageWidth" | "pageHeight" | "x" | "y" | "width" | "height"> {
  if (size === "a4") {
    const landscape = pixelWidth > pixelHeight;
    const pageWidth = landscape ? A4.height : A4.width;
    const pageHeight = landscape ? A4.width : A4.height;
    const boxW = pageWidth - 2 * A4_MARGIN;
    const boxH = pageHeight - 2 * A4_MARGIN;
    const scale = Math.min(boxW / pixelWidth, boxH / pixelHeight);
    const width = pixelWidth * scale;
    const height = pixelHeight * scale;
    return { pageWidth, pageHeight, x: (pageWidth - width) / 2, y: (pageHeight - height) / 2, width, height };
  }
  let width = (pixelWidth * 72) / (dpiX ?? DEFAULT_DPI);
  let height = (pixelHeight * 72) / (dpiY ?? DEFAULT_DPI);
  const shrink = Math.min(1, MAX_PAGE_POINTS / width, MAX_PAGE_POINTS / height);
  width *= shrink;
  height *= shrink;
  return { pageWidth: width, pageHeight: height, x: 0, y: 0, width, height };
}
