// Frames and GIFs of a video: the GIF settings the command takes, the span
// rules checked before sending, and the progress events of both.
import type { TextKey } from "../../shared/i18n/i18n";

export const GIF_FRAME_RATES = [5, 8, 10, 12, 15, 20] as const;
export const GIF_WIDTHS = [240, 320, 480, 640, 800, 1080] as const;
export const GIF_QUALITIES = ["tiny", "small", "balanced", "high"] as const;
export const MAX_GIF_SPAN_MS = 30_000;

export function gifProblem(startMs: number, endMs: number, durationMs: number | null): TextKey | null {
  if (!Number.isFinite(startMs) || !Number.isFinite(endMs) || startMs < 0 || endMs <= startMs) return "videoFrames.badSpan";
  if (endMs - startMs > MAX_GIF_SPAN_MS) return "videoFrames.spanTooLong";
  if (durationMs !== null && endMs > durationMs + 1) return "videoFrames.pastEnd";
  return null;
}

// `progress` 0..1; "publish" switches to the publishing text.
export function phaseProgress(payload: unknown): { percent: number; publishing: boolean } | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.progress !== "number" || !Number.isFinite(p.progress)) return null;
  return { percent: Math.max(0, Math.min(100, p.progress * 100)), publishing: p.phase === "publish" };
}
