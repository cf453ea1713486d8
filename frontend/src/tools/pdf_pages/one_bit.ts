// Black-and-white pages as one-bit pictures: far smaller than a colour
// JPEG of the same pixels, and sharp.
import type { PDFDocument } from "pdf-lib";

// Black-and-white pixels (RGBA, every channel 0 or 255) as rows of `width`
// bits, each padded to a whole byte, 1 for white and 0 for black: what a
// DeviceGray image with one bit a component reads.
export function packOneBit(data: Uint8ClampedArray | Uint8Array, width: number, height: number): Uint8Array {
  const row = Math.ceil(width / 8);
  const out = new Uint8Array(row * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (data[(y * width + x) * 4] >= 128) out[y * row + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}

// A page of `width` × `height` points covered by the one-bit picture of
// `pixelWidth` × `pixelHeight`, deflated.
export async function addOneBitPage(
  out: PDFDocument,
  page: { bits: Uint8Array; pixelWidth: number; pixelHeight: number; width: number; height: number },
): Promise<void> {
  const { concatTransformationMatrix, drawObject, popGraphicsState, pushGraphicsState } = await import("pdf-lib");
  const sheet = out.addPage([page.width, page.height]);
  const image = out.context.flateStream(page.bits, {
    Type: "XObject", Subtype: "Image", Width: page.pixelWidth, Height: page.pixelHeight, ColorSpace: "DeviceGray", BitsPerComponent: 1,
  });
  const name = sheet.node.newXObject("Image", out.context.register(image));
  sheet.pushOperators(pushGraphicsState(), concatTransformationMatrix(page.width, 0, 0, page.height, 0, 0), drawObject(name), popGraphicsState());
}
