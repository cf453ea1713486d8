// Composes the icon set off the main thread: each size drawn from the
// prepared picture on an OffscreenCanvas, encoded as PNG, then zipped.
import { zipSync } from "fflate";
import { answerBytes } from "../../shared/worker_job";
import { archiveEntries, fitSquare, ICO_NAME, icoFile, pngName } from "./icon_set";

export interface IconJob {
  png: ArrayBuffer;
  sizes: number[];
  withIco: boolean;
}

async function sizePng(picture: ImageBitmap, size: number): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(size, size);
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2d context");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  const box = fitSquare(picture.width, picture.height, size);
  // Large steps lose detail; halve until one step is left.
  let source: ImageBitmap | OffscreenCanvas = picture;
  while (source.width / 2 >= box.width && source.height / 2 >= box.height) {
    const half: OffscreenCanvas = new OffscreenCanvas(Math.ceil(source.width / 2), Math.ceil(source.height / 2));
    const hc = half.getContext("2d");
    if (!hc) break;
    hc.imageSmoothingQuality = "high";
    hc.drawImage(source, 0, 0, half.width, half.height);
    source = half;
  }
  context.drawImage(source, box.x, box.y, box.width, box.height);
  const blob = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await blob.arrayBuffer());
}

async function build(job: IconJob): Promise<ArrayBuffer> {
  const picture = await createImageBitmap(new Blob([job.png], { type: "image/png" }));
  const files: Record<string, Uint8Array> = {};
  const images: { size: number; png: Uint8Array }[] = [];
  const names = archiveEntries(job.sizes, job.withIco);
  for (const size of [...new Set(job.sizes)].sort((a, b) => a - b)) {
    const png = await sizePng(picture, size);
    images.push({ size, png });
    files[pngName(size)] = png;
  }
  picture.close();
  if (names.includes(ICO_NAME)) files[ICO_NAME] = icoFile(images);
  // PNG data is compressed already: stored entries keep the ZIP quick.
  const zip = zipSync(files, { level: 0 });
  return zip.buffer as ArrayBuffer;
}

answerBytes<IconJob>(build);
