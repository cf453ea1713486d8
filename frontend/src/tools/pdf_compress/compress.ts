// PDF compression: the options the command takes, and the page-made road,
// where every page becomes a picture of a chosen resolution and quality.
import type { RasterAttempt } from "../pdf_pages/protocol";

export const LEVELS = ["low", "medium", "high"] as const;
export type Level = (typeof LEVELS)[number];
export const TARGET_SIZES_MB = [5, 10, 15, 20, 50] as const;
export const MIN_TARGET_BYTES = 51_200;
export const MAX_TARGET_BYTES = 52_428_800;

export type Road = "standard" | "strong";

// A target picked from the list goes as megabytes; a custom one (in KiB) as bytes.
export type Target = { kind: "none" } | { kind: "mb"; mb: number } | { kind: "custom"; kib: number };

export function targetArgs(target: Target): { targetSizeMb: number | null; targetBytes: number | null } {
  if (target.kind === "mb") return { targetSizeMb: target.mb, targetBytes: null };
  if (target.kind === "custom") return { targetSizeMb: null, targetBytes: Math.round(target.kib * 1024) };
  return { targetSizeMb: null, targetBytes: null };
}

export function targetBytesOf(target: Target): number | null {
  if (target.kind === "mb") return target.mb * 1_048_576;
  if (target.kind === "custom") return Math.round(target.kib * 1024);
  return null;
}

export function targetProblem(target: Target): boolean {
  const bytes = targetBytesOf(target);
  return bytes !== null && (!Number.isFinite(bytes) || bytes < MIN_TARGET_BYTES || bytes > MAX_TARGET_BYTES);
}

// Each step gives up more detail; a level starts further down the ladder.
const LADDER: RasterAttempt[] = [
  { dpi: 150, quality: 0.82 },
  { dpi: 120, quality: 0.7 },
  { dpi: 96, quality: 0.55 },
  { dpi: 72, quality: 0.45 },
  { dpi: 60, quality: 0.35 },
];
const LEVEL_START: Record<Level, number> = { low: 0, medium: 1, high: 2 };

// One attempt without a target; with one, every step down from the level.
export function rasterAttempts(level: Level, withTarget: boolean): RasterAttempt[] {
  const from = LADDER.slice(LEVEL_START[level]);
  return withTarget ? from : from.slice(0, 1);
}

// What the page-made PDF allows: it must be smaller than the input and
// within the target; otherwise nothing is written.
export function pageMadeVerdict(size: number, inputSize: number, target: number | null): "ok" | "no-reduction" | "target-not-reached" {
  if (size >= inputSize) return "no-reduction";
  if (target !== null && size > target) return "target-not-reached";
  return "ok";
}
