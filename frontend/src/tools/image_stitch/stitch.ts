// Stitching settings and the command's arguments.
import type { CommandArgs } from "../../client";
export const STITCH_MODES = ["vertical", "horizontal", "grid-2", "grid-3", "grid-4", "grid-5"] as const;
export type StitchMode = (typeof STITCH_MODES)[number];
export const REFERENCES = ["first", "largest", "smallest"] as const;
export type Reference = (typeof REFERENCES)[number];
export const STITCH_FORMATS = ["png", "jpg", "webp"] as const;
export type StitchFormat = (typeof STITCH_FORMATS)[number];

export const STITCH_TOOL = "image-stitch";

// The number of pictures a mode takes: a grid of c columns needs c × c.
export function gridColumns(mode: StitchMode): number | null {
  return mode.startsWith("grid-") ? Number(mode.slice(5)) : null;
}

export function countProblem(mode: StitchMode, count: number): "too-few" | "grid-count" | null {
  if (count < 2) return "too-few";
  const columns = gridColumns(mode);
  if (columns !== null && count !== columns * columns) return "grid-count";
  return null;
}

export interface StitchOptions {
  inputPaths: readonly string[];
  outputDir: string;
  outputName: string;
  mode: StitchMode;
  reference: Reference;
  spacingPx: number;
  scalePercent: number;
  format: StitchFormat;
  jpegQuality: number;
  background: string; // "#RRGGBB"
  transparent: boolean;
  jobId: string;
}

export function stitchArgs(o: StitchOptions): CommandArgs["stitch_images"] {
  const whole = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, Math.round(v)));
  const rgb = /^#?([0-9a-fA-F]{6})$/.exec(o.background.trim())?.[1].toUpperCase() ?? "FFFFFF";
  const name = o.outputName.trim();
  return {
    inputPaths: o.inputPaths,
    outputDir: o.outputDir,
    outputName: name === "" ? null : name,
    mode: o.mode,
    reference: o.reference,
    spacingPx: whole(o.spacingPx, 0, 500),
    scalePercent: whole(o.scalePercent, 10, 100),
    format: o.format,
    jpegQuality: whole(o.jpegQuality, 60, 100),
    backgroundRgba: "#" + rgb + (o.transparent && o.format !== "jpg" ? "00" : "FF"),
    jobId: o.jobId,
  };
}
