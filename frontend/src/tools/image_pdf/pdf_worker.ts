// Builds the PDF off the main thread: each page's PNG decoded to RGB,
// compressed, and written into one file.
import { zlibSync } from "fflate";
import { answerBytes } from "../../shared/worker_job";
import { buildImagePdf, placePicture, type PageSize, type PdfImagePage } from "./pdf_writer";

export interface PdfJobPage {
  png: ArrayBuffer;
  // The picture's own size: the page is sized from it and its resolution,
  // also when the PNG was read smaller.
  width: number;
  height: number;
  dpiX: number | null;
  dpiY: number | null;
}

export interface PdfJob {
  pages: PdfJobPage[];
  pageSize: PageSize;
}

async function rgbOf(png: ArrayBuffer): Promise<{ width: number; height: number; rgb: Uint8Array }> {
  const bitmap = await createImageBitmap(new Blob([png], { type: "image/png" }), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2d context");
  context.drawImage(bitmap, 0, 0);
  const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
  const rgb = new Uint8Array(bitmap.width * bitmap.height * 3);
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
    rgb[j] = data[i];
    rgb[j + 1] = data[i + 1];
    rgb[j + 2] = data[i + 2];
  }
  const out = { width: bitmap.width, height: bitmap.height, rgb };
  bitmap.close();
  return out;
}

async function build(job: PdfJob): Promise<ArrayBuffer> {
  const pages: PdfImagePage[] = [];
  for (const page of job.pages) {
    const picture = await rgbOf(page.png);
    pages.push({
      ...placePicture(page.width, page.height, page.dpiX, page.dpiY, job.pageSize),
      pixelWidth: picture.width,
      pixelHeight: picture.height,
      rgbFlate: zlibSync(picture.rgb, { level: 6 }),
    });
  }
  return buildImagePdf(pages).buffer as ArrayBuffer;
}

answerBytes<PdfJob>(build);
