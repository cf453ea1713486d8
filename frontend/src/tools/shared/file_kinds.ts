// The kinds of file a tool takes, for its file dialog and for drops.
import type { DialogFilter } from "../../client";

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "bmp", "gif"] as const;
export const COMPRESSIBLE_EXTENSIONS = ["png", "jpg", "jpeg", "webp"] as const;
export const PDF_EXTENSIONS = ["pdf"] as const;
// The formats an edited picture (crop, colour replacement) can be saved in.
export const EDITED_FORMATS = ["png", "jpg", "webp", "bmp"] as const;
export type EditedFormat = (typeof EDITED_FORMATS)[number];
// Tools that take any file (hashing, the password container) list no kinds.
export const ANY_FILE: readonly string[] = [];

export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

export function accepts(path: string, extensions: readonly string[]): boolean {
  return extensions.length === 0 || extensions.includes(extensionOf(path));
}

// Splits dropped or picked paths into those the tool takes and the others.
export function sortByKind(paths: readonly string[], extensions: readonly string[]): { accepted: string[]; refused: string[] } {
  const accepted: string[] = [];
  const refused: string[] = [];
  for (const path of paths) (accepts(path, extensions) ? accepted : refused).push(path);
  return { accepted, refused };
}

// The dialog's patterns match letter case exactly, while the page takes an
// extension in any case: "IMG_0001.JPG" has to be shown too.
export function dialogFilter(name: string, extensions: readonly string[]): DialogFilter {
  const all = extensions.flatMap((e) => [e.toLowerCase(), e.toUpperCase()]);
  return { name, extensions: [...new Set(all)] };
}
