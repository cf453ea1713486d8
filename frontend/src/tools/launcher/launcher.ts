// The launcher: tools found by their name in either language, the ones
// opened from it before coming first.
import { translate, type TextKey } from "../../shared/i18n/i18n";
import { readStored, writeStored } from "../../shared/storage";

export const HISTORY_KEY = "plovarix-launcher-history";
const HISTORY_LIMIT = 20;

export function readHistory(): string[] {
  const stored = readStored<unknown>(HISTORY_KEY, []);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string").slice(0, HISTORY_LIMIT) : [];
}

export function remember(id: string): void {
  writeStored(HISTORY_KEY, [id, ...readHistory().filter((h) => h !== id)].slice(0, HISTORY_LIMIT));
}

const fold = (text: string) => text.normalize("NFKC").toLowerCase().replace(/\s+/g, " ").trim();

export function toolNames(id: string): string[] {
  const key = `tools.${id}.name` as TextKey;
  return [translate("zh", key), translate("en", key), id];
}

// The tools matching `query` (all of them when it is empty), best first: a
// name that starts with the text before one that contains it, then the
// launcher history, then the catalogue's order.
export function findTools(ids: readonly string[], query: string, history: readonly string[], names = toolNames): string[] {
  const q = fold(query);
  const rank = (id: string): number | null => {
    if (q === "") return 1;
    const folded = names(id).map(fold);
    if (folded.some((n) => n.startsWith(q) || n.split(" ").some((w) => w.startsWith(q)))) return 0;
    if (folded.some((n) => n.includes(q))) return 1;
    return null;
  };
  const recent = (id: string) => {
    const at = history.indexOf(id);
    return at < 0 ? history.length : at;
  };
  return ids
    .map((id, order) => ({ id, order, rank: rank(id), recent: recent(id) }))
    .filter((e) => e.rank !== null)
    .sort((a, b) => a.rank! - b.rank! || a.recent - b.recent || a.order - b.order)
    .map((e) => e.id);
}

export interface LauncherStatus {
  error: string | null;
  pending: boolean;
  registered: string | null;
  shortcut: string | null;
}

export function readStatus(reply: unknown): LauncherStatus {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return { error: text(r.error), pending: r.pending === true, registered: text(r.registered), shortcut: text(r.shortcut) };
}
