// Audio batches report "preparing" or "converting" with the file's place
// in the batch and its own progress, 0 to 1.
export function audioPercent(payload: unknown): number | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  const current = p.current;
  const total = p.total;
  if (typeof current !== "number" || typeof total !== "number" || !(total >= 1) || current < 1) return null;
  const within = typeof p.progress === "number" && Number.isFinite(p.progress) ? Math.max(0, Math.min(1, p.progress)) : 0;
  return Math.min(99, ((current - 1 + within) / total) * 100);
}

// Audio extraction's progress (0..1) is shown between 4 % and 98 %.
export function extractPercent(payload: unknown): number | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.progress !== "number" || !Number.isFinite(p.progress)) return null;
  return 4 + Math.max(0, Math.min(1, p.progress)) * 94;
}
