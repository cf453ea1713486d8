// The picture the text recognition tool sends: PNG and JPEG as they are,
// any other kind the webview can read drawn again as PNG.
import { base64, dataUrlKind } from "./ocr";

export const OCR_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "bmp", "gif"] as const;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("ocr:invalid-image"));
    img.src = url;
  });
}

export async function pictureDataUrl(bytes: Uint8Array, name: string): Promise<{ url: string; width: number; height: number }> {
  const kind = dataUrlKind(name);
  if (kind) {
    const url = `data:${kind};base64,${base64(bytes)}`;
    const img = await loadImage(url);
    return { url, width: img.naturalWidth, height: img.naturalHeight };
  }
  const blob = URL.createObjectURL(new Blob([bytes as BlobPart]));
  try {
    const img = await loadImage(blob);
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext("2d")!.drawImage(img, 0, 0);
    return { url: canvas.toDataURL("image/png"), width: canvas.width, height: canvas.height };
  } finally {
    URL.revokeObjectURL(blob);
  }
}

// A picture another tool hands over before it opens this one.
let handed: string | null = null;

export function handPicture(path: string): void {
  handed = path;
}

export function takePicture(): string | null {
  const path = handed;
  handed = null;
  return path;
}
