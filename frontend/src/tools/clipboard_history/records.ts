// The clipboard tool's requests and records: the history query with its
// paging, the settings record and its checks.
import type { EntryKind } from "../../pages/screenshot/history/clipboard";
import type { TextKey } from "../../shared/i18n/i18n";

export interface Filters {
  search: string;
  kind: EntryKind | "";
  favorites: boolean;
  from: string; // a local date, yyyy-mm-dd, or empty
  to: string;
  ordered: boolean;
}

export interface Cursor {
  before: number | null;
  snapshot: number | null;
}

// Start of the day `from` and end of the day `to`, local time, in ms.
export function dayBounds(from: string, to: string): { from?: number; to?: number } {
  const day = (text: string) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : null;
  };
  const out: { from?: number; to?: number } = {};
  const start = day(from);
  const end = day(to);
  if (start !== null) out.from = start;
  if (end !== null) out.to = end + 86400000 - 1;
  return out;
}

// A manual-order listing has no pages; otherwise the next page passes back
// the last page's `next` and `snapshot`.
export function historyQuery(filters: Filters, cursor: Cursor | null): Record<string, unknown> {
  const query: Record<string, unknown> = { search: filters.search, kind: filters.kind, favorites: filters.favorites };
  Object.assign(query, dayBounds(filters.from, filters.to));
  if (filters.ordered) return { ...query, ordered: true };
  if (cursor?.before != null) query.before = cursor.before;
  if (cursor?.snapshot != null) query.snapshot = cursor.snapshot;
  return query;
}

export interface ClipboardSettings {
  text: boolean;
  images: boolean;
  files: boolean;
  resumeOnLaunch: boolean;
  retentionDays: number;
  maxRecords: number;
  maxMegabytes: number;
  excludedApps: string[];
}

export const SETTING_RANGES = {
  retentionDays: [1, 365],
  maxRecords: [100, 10000],
  maxMegabytes: [32, 2048],
} as const;

// The message keys of what is wrong with the record; none when it can be sent.
export function settingsProblems(s: ClipboardSettings): TextKey[] {
  const problems: TextKey[] = [];
  for (const [key, [low, high]] of Object.entries(SETTING_RANGES)) {
    const v = s[key as keyof typeof SETTING_RANGES];
    if (!Number.isInteger(v) || v < low || v > high) problems.push(`clipboard.settings.range.${key as keyof typeof SETTING_RANGES}`);
  }
  if (s.excludedApps.length > 100) problems.push("clipboard.settings.tooManyApps");
  // As the native side checks it: no separators, no C0 or C1 control characters.
  const bad = s.excludedApps.some(
    // eslint-disable-next-line no-control-regex
    (app) => app === "" || new TextEncoder().encode(app).length > 128 || /[/\\\u0000-\u001f\u007f-\u009f]/.test(app),
  );
  if (bad) problems.push("clipboard.settings.badApp");
  return problems;
}

// One executable name a line; blank lines dropped, the rest kept as typed.
export function appsFromText(text: string): string[] {
  return text.split("\n").filter((line) => line.trim() !== "");
}

export interface ClearDeps {
  ask: (question: string, title: string) => Promise<boolean>;
  request: (request: { action: "clear"; includeFavorites: boolean }) => Promise<unknown>;
}

// Clearing deletes for good, so it runs only after the user agreed; a
// question that could not be shown counts as no. Answers whether it ran.
export async function clearHistory(includeFavorites: boolean, deps: ClearDeps, t: (key: TextKey) => string): Promise<boolean> {
  const question = t(includeFavorites ? "clipboard.clearAllAsk" : "clipboard.clearAsk");
  const agreed = await deps.ask(question, t("clipboardClear.title")).catch(() => false);
  if (agreed !== true) return false;
  await deps.request({ action: "clear", includeFavorites });
  return true;
}
