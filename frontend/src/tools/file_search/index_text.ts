// One line about the index: its phase and how many files it holds.
import type { Translate } from "../../shared/i18n/i18n";
import type { IndexStatus } from "./protocol";

export function indexLine(index: IndexStatus | null | undefined, t: Translate): string {
  if (!index || !index.phase) return t("fileSearch.phase.none");
  const known = ["unconfigured", "loading", "indexing", "ready", "partial", "stopped", "error"];
  const phase = known.includes(index.phase) ? index.phase : "indexing";
  const line = t(`fileSearch.phase.${phase}`, { indexed: index.indexed ?? 0 });
  return index.accelerated ? `${line} · ${t("fileSearch.accelerated")}` : line;
}
