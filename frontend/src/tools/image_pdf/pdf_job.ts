// One PDF from its pages: each page's picture taken from the file's own bytes
// where PDF reads them as they are, else from the native rendering.
import { buildImagePdf, placePicture, type PageSize, type PdfImagePage } from "./pdf_writer";
import { jpegPicture, originalKind, pngPicture, renderedPicture, type PdfPicture } from "./pictures";

export interface PdfJobPage {
  // The file's own bytes ("original") or the native rendering's PNG.
  source: "original" | "render";
  bytes: ArrayBuffer;
  // The picture's own size after orientation: the page is sized from it and
  // its resolution, also when the rendering was read smaller.
  width: number;
  height: number;
  dpiX: number | null;
  dpiY: number | null;
}

export interface PdfJob {
  pages: PdfJobPage[];
  pageSize: PageSize;
}

export async function pictureOf(page: Pick<PdfJobPage, "source" | "bytes">): Promise<PdfPicture> {
  const bytes = new Uint8Array(page.bytes);
  if (page.source === "render") return renderedPicture(bytes);
  return originalKind(bytes) === "jpeg" ? jpegPicture(bytes) : pngPicture(bytes);
}

export async function buildPdf(job: PdfJob): Promise<Uint8Array> {
  const pages: PdfImagePage[] = [];
  for (const page of job.pages) {
    pages.push({ ...placePicture(page.width, page.height, page.dpiX, page.dpiY, job.pageSize), picture: await pictureOf(page) });
  }
  return buildImagePdf(pages);
}
