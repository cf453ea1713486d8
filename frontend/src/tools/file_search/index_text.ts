// One line about the index: its phase and how many files it holds; and what
// went wrong, line by line.
import { formatCount } from "../../shared/format";
import type { TextKey, Translate } from "../../shared/i18n/i18n";
import { messageKey } from "./messages";
import type { IndexStatus } from "./protocol";

const PHASES = ["unconfigured", "loading", "indexing", "ready", "partial", "stopped", "error"] as const;

export function indexLine(index: IndexStatus | null | undefined, t: Translate): string {
  if (!index || !index.phase) return t("fileSearch.phase.none");
  const phase = PHASES.find((p) => p === index.phase) ?? "indexing";
  const line = t(`fileSearch.phase.${phase}`, { indexed: formatCount(index.indexed ?? 0) });
  return index.accelerated ? `${line} · ${t("fileSearch.accelerated")}` : line;
}

// Which roots are left out and why, what could not be read, what stopped the
// indexing and why the accelerator was not used; nothing when all is well.
export function indexProblems(index: IndexStatus | null | undefined, t: Translate): string[] {
  if (!index) return [];
  const lines: string[] = [];
  const unavailable = (index.unavailable ?? []).filter((root) => typeof root === "string");
  if (unavailable.length) lines.push(t("fileSearch.problems.unavailable", { roots: unavailable.join(", ") }));
  if (index.skipped) lines.push(t("fileSearch.problems.skipped", { count: formatCount(index.skipped) }));
  if (index.error) lines.push(t("fileSearch.problems.error", { message: t(messageKey(index.error)) }));
  if (index.accelerationError) {
    lines.push(t("fileSearch.problems.acceleration", { message: t(messageKey(index.accelerationError)) }));
  }
  return lines;
}
