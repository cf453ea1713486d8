// Screen brightness: each screen's levels as slider steps.
import type { BrightnessScreen } from "../../client";
import type { TextKey } from "../../shared/i18n/i18n";

export function readScreens(reply: unknown): BrightnessScreen[] {
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((s) => {
    if (!s || typeof s !== "object" || typeof s.id !== "string" || typeof s.value !== "number" || !Array.isArray(s.levels)) return [];
    const levels = [...new Set((s.levels as unknown[]).filter((l): l is number => typeof l === "number"))].sort((a, b) => a - b);
    return levels.length > 0 ? [{ id: s.id, value: s.value, levels }] : [];
  });
}

// The step of the level nearest to `value` (the lower one on a tie).
export function nearestStep(levels: readonly number[], value: number): number {
  let best = 0;
  for (let i = 1; i < levels.length; i++) {
    if (Math.abs(levels[i] - value) < Math.abs(levels[best] - value)) best = i;
  }
  return best;
}

export function brightnessErrorKey(error: unknown): TextKey {
  const code = String(typeof error === "string" ? error : error instanceof Error ? error.message : error).trim();
  if (["forbidden", "invalid", "unavailable", "write"].includes(code)) return `brightness.errors.${code}` as TextKey;
  return "brightness.errors.general";
}
