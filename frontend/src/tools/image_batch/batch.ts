// Batch compression and conversion: the arguments each command takes and
// what its progress events say about each file.
import type { OutputTool } from "../shared/output_folders";

export type BatchMode = "compress" | "convert";
export const QUALITIES = ["low", "medium", "high"] as const;
export type Quality = (typeof QUALITIES)[number];
export const TARGET_FORMATS = ["PNG", "JPG", "WEBP", "BMP", "GIF", "SVG"] as const;
export type TargetFormat = (typeof TARGET_FORMATS)[number];

export const BATCH_TOOL = "image-batch";

export function outputToolOf(mode: BatchMode): OutputTool {
  return mode === "compress" ? "image-compress" : "image-convert";
}

export function batchCall(
  mode: BatchMode,
  inputPaths: string[],
  outputDir: string,
  quality: Quality,
  targetFormat: TargetFormat,
): { command: "compress_image_batch" | "convert_image_batch"; args: Record<string, unknown> } {
  return mode === "compress"
    ? { command: "compress_image_batch", args: { inputPaths, outputDir, quality } }
    : { command: "convert_image_batch", args: { inputPaths, outputDir, targetFormat } };
}

export type FileState = "waiting" | "working" | "done" | "failed";

// The state of each sent file (by position) after one "convert-progress".
export function applyProgress(states: FileState[], payload: unknown): FileState[] {
  const p = (payload ?? {}) as Record<string, unknown>;
  const current = p.current;
  if (typeof current !== "number" || !Number.isInteger(current) || current < 1 || current > states.length) return states;
  const next = [...states];
  if (p.status === "done") next[current - 1] = "done";
  else if (p.status === "error") next[current - 1] = "failed";
  else if (p.status === "converting") next[current - 1] = "working";
  return next;
}

export interface BatchSummary {
  succeeded: number;
  failed: number;
  outputDir: string;
  errors: string[];
  originalSize?: number;
  compressedSize?: number;
}

export function readSummary(answer: unknown): BatchSummary {
  const a = (answer ?? {}) as Record<string, unknown>;
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    succeeded: count(a.success_count),
    failed: count(a.fail_count),
    outputDir: typeof a.output_dir === "string" ? a.output_dir : "",
    errors: Array.isArray(a.errors) ? a.errors.map(String) : [],
    ...(typeof a.original_size === "number" ? { originalSize: a.original_size } : {}),
    ...(typeof a.compressed_size === "number" ? { compressedSize: a.compressed_size } : {}),
  };
}
