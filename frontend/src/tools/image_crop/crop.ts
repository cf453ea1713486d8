// The crop box of the crop tool, kept in pixels of the turned picture (the
// picture after rotation and mirroring), as the crop command takes it.
import type { EditedFormat } from "../shared/file_kinds";
import type { CommandArgs } from "../../client";

export type Rotation = 0 | 90 | 180 | 270;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export const ASPECTS = ["free", "original", "1:1", "4:3", "3:4", "16:9", "9:16"] as const;
export type Aspect = (typeof ASPECTS)[number];

export function turnedSize(size: Size, rotation: Rotation): Size {
  return rotation === 90 || rotation === 270 ? { width: size.height, height: size.width } : { ...size };
}

export function turn(rotation: Rotation, quarterTurns: number): Rotation {
  return ((((rotation / 90 + quarterTurns) % 4) + 4) % 4) * 90 as Rotation;
}

// Width over height of a preset; null for a free box.
export function aspectRatio(aspect: Aspect, picture: Size): number | null {
  if (aspect === "free") return null;
  if (aspect === "original") return picture.width / picture.height;
  const [w, h] = aspect.split(":").map(Number);
  return w / h;
}

// The largest box of the ratio, centred on the picture.
export function fitAspect(picture: Size, ratio: number | null): Rect {
  if (ratio === null) return { x: 0, y: 0, width: picture.width, height: picture.height };
  let width = picture.width;
  let height = Math.round(width / ratio);
  if (height > picture.height) {
    height = picture.height;
    width = Math.round(height * ratio);
  }
  width = Math.max(1, Math.min(picture.width, width));
  height = Math.max(1, Math.min(picture.height, height));
  return { x: Math.floor((picture.width - width) / 2), y: Math.floor((picture.height - height) / 2), width, height };
}

// Whole pixels, at least one, inside the picture.
export function clampRect(rect: Rect, picture: Size): Rect {
  const width = Math.max(1, Math.min(picture.width, Math.round(rect.width)));
  const height = Math.max(1, Math.min(picture.height, Math.round(rect.height)));
  const x = Math.max(0, Math.min(picture.width - width, Math.round(rect.x)));
  const y = Math.max(0, Math.min(picture.height - height, Math.round(rect.y)));
  return { x, y, width, height };
}

// The box after a number was typed: a position moves it; with a ratio, a
// typed width or height brings the other side along, both kept inside the
// picture (a side too long for the picture shrinks the pair).
export function typedRect(rect: Rect, key: keyof Rect, value: number, picture: Size, ratio: number | null): Rect {
  if (!Number.isFinite(value)) return rect;
  if (ratio === null || key === "x" || key === "y") return clampRect({ ...rect, [key]: value }, picture);
  const side = Math.max(1, value);
  let width = key === "width" ? side : side * ratio;
  let height = key === "height" ? side : side / ratio;
  const fit = Math.min(1, picture.width / width, picture.height / height);
  width *= fit;
  height *= fit;
  if (width < 1 || height < 1) {
    const grow = Math.max(1 / width, 1 / height);
    width = Math.min(picture.width, width * grow);
    height = Math.min(picture.height, height * grow);
  }
  return clampRect({ ...rect, width, height }, picture);
}

export type Handle = "move" | "nw" | "ne" | "sw" | "se";

// The box after dragging `handle` by (dx, dy) picture pixels from `start`;
// a corner keeps the opposite corner fixed and, with a ratio, the ratio.
export function dragRect(start: Rect, handle: Handle, dx: number, dy: number, picture: Size, ratio: number | null): Rect {
  if (handle === "move") return clampRect({ ...start, x: start.x + dx, y: start.y + dy }, picture);
  const left = handle === "nw" || handle === "sw";
  const top = handle === "nw" || handle === "ne";
  const anchorX = left ? start.x + start.width : start.x;
  const anchorY = top ? start.y + start.height : start.y;
  let edgeX = (left ? start.x : start.x + start.width) + dx;
  let edgeY = (top ? start.y : start.y + start.height) + dy;
  edgeX = Math.max(0, Math.min(picture.width, edgeX));
  edgeY = Math.max(0, Math.min(picture.height, edgeY));
  let width = Math.max(1, Math.abs(edgeX - anchorX));
  let height = Math.max(1, Math.abs(edgeY - anchorY));
  if (ratio !== null) {
    const room = { width: left ? anchorX : picture.width - anchorX, height: top ? anchorY : picture.height - anchorY };
    if (width / height > ratio) width = height * ratio;
    else height = width / ratio;
    if (width > room.width) (width = room.width), (height = width / ratio);
    if (height > room.height) (height = room.height), (width = height * ratio);
  }
  const x = left ? anchorX - width : anchorX;
  const y = top ? anchorY - height : anchorY;
  return clampRect({ x, y, width, height }, picture);
}

export interface CropOptions {
  inputPath: string;
  outputDir: string;
  outputName: string;
  rect: Rect;
  rotation: Rotation;
  flipHorizontal: boolean;
  flipVertical: boolean;
  format: EditedFormat;
  jpegQuality: number;
  background: string; // "#RRGGBB"
}

// "#RRGGBB" as the eight-digit RRGGBBAA text, opaque.
export function opaqueRgba(hex: string): string {
  const digits = /^#?([0-9a-fA-F]{6})$/.exec(hex.trim());
  return "#" + (digits ? digits[1].toUpperCase() : "FFFFFF") + "FF";
}

export function cropArgs(o: CropOptions): CommandArgs["crop_image"] {
  const name = o.outputName.trim();
  return {
    inputPath: o.inputPath,
    outputDir: o.outputDir,
    outputName: name === "" ? null : name,
    cropX: o.rect.x,
    cropY: o.rect.y,
    cropWidth: o.rect.width,
    cropHeight: o.rect.height,
    rotation: o.rotation,
    flipHorizontal: o.flipHorizontal,
    flipVertical: o.flipVertical,
    format: o.format,
    jpegQuality: Math.max(1, Math.min(100, Math.round(o.jpegQuality))),
    backgroundRgba: opaqueRgba(o.background),
  };
}
