// Colour replacement: colours as the page shows them and the command's
// arguments.
import { fileName, type EditedFormat } from "../shared/file_kinds";
import type { CommandArgs } from "../../client";

export type Rgb = [number, number, number];

export function hexOf(rgb: Rgb): string {
  return "#" + rgb.map((c) => Math.max(0, Math.min(255, Math.round(c))).toString(16).padStart(2, "0")).join("").toUpperCase();
}

export function rgbOf(hex: string): Rgb | null {
  const m = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(hex.trim());
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

// The picture's pixel under a point of the shown preview.
export function seedOf(point: { x: number; y: number }, shown: { width: number; height: number }, picture: { width: number; height: number }) {
  const clamp = (v: number, max: number) => Math.max(0, Math.min(max - 1, Math.floor(v)));
  return {
    x: clamp((point.x / shown.width) * picture.width, picture.width),
    y: clamp((point.y / shown.height) * picture.height, picture.height),
  };
}

export function defaultOutputName(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name || "image") + "_recolor";
}

export interface ReplaceOptions {
  inputPath: string;
  outputDir: string;
  outputName: string;
  source: Rgb;
  target: Rgb;
  threshold: number;
  softness: number;
  seed: { x: number; y: number };
  smart: boolean;
  preserveLuminance: boolean;
  format: EditedFormat;
  jpegQuality: number;
  operationId: string;
}

export function replaceArgs(o: ReplaceOptions): CommandArgs["export_replaced_image"] {
  const range = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  return {
    inputPath: o.inputPath,
    outputDir: o.outputDir,
    outputName: o.outputName.trim() || defaultOutputName(o.inputPath),
    sourceRgb: [...o.source],
    targetRgb: [...o.target],
    threshold: range(o.threshold, 0, 100),
    seedX: o.seed.x,
    seedY: o.seed.y,
    smart: o.smart,
    softness: range(o.softness, 0, 100),
    preserveLuminance: o.preserveLuminance,
    format: o.format,
    jpegQuality: Math.round(range(o.jpegQuality, 1, 100)),
    operationId: o.operationId,
  };
}
