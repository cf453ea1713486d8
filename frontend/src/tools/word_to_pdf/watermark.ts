// The watermark of a Word batch: a one-page PDF that qpdf lays over the
// chosen pages. The text is drawn as a picture, so any script shows, and
// stands turned across the middle of an A4 page, faint.
const A4 = [595.28, 841.89] as const;

function textPicture(text: string): Promise<Blob> {
  const font = "bold 120px sans-serif";
  const measure = new OffscreenCanvas(1, 1).getContext("2d")!;
  measure.font = font;
  const width = Math.min(4000, Math.ceil(measure.measureText(text).width) + 40);
  const canvas = new OffscreenCanvas(Math.max(width, 40), 170);
  const context = canvas.getContext("2d")!;
  context.font = font;
  context.fillStyle = "rgba(120, 120, 120, 1)";
  context.textBaseline = "middle";
  context.fillText(text, 20, 85);
  return canvas.convertToBlob({ type: "image/png" });
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export async function watermarkPdfBase64(text: string, opacity = 0.22): Promise<string> {
  const { PDFDocument, degrees } = await import("pdf-lib");
  const doc = await PDFDocument.create();
  const page = doc.addPage([A4[0], A4[1]]);
  const png = await doc.embedPng(new Uint8Array(await (await textPicture(text)).arrayBuffer()));
  // Across the page's diagonal, at most 90 % of it long.
  const diagonal = Math.hypot(A4[0], A4[1]) * 0.9;
  const scale = Math.min(diagonal / png.width, 1.2);
  const w = png.width * scale;
  const h = png.height * scale;
  const angle = Math.atan2(A4[1], A4[0]);
  const cx = A4[0] / 2 - (Math.cos(angle) * w - Math.sin(angle) * h) / 2;
  const cy = A4[1] / 2 - (Math.sin(angle) * w + Math.cos(angle) * h) / 2;
  page.drawImage(png, { x: cx, y: cy, width: w, height: h, rotate: degrees((angle * 180) / Math.PI), opacity });
  return base64(await doc.save());
}
