// What the file-search windows and the main window's search tool exchange with
// the native side: one command whose request names an action, and the state
// it pushes to every window.
import { DESKTOP_ONLY, call } from "../../client";

type Args = Record<string, unknown>;

export const SORTS = ["relevance", "name-asc", "name-desc", "newest", "oldest", "largest", "smallest"] as const;
export type Sort = (typeof SORTS)[number];

export const EVENTS = {
  state: "file-search-state",
  settled: "file-search-settled",
  navigate: "file-search-navigate",
  pending: "file-search-pending",
} as const;

export const QUERY_MAX_CHARS = 256;

export interface SearchQuery {
  text: string;
  extension: string;
  sort: Sort;
}

export interface IndexStatus {
  phase?: string;
  indexed?: number;
  // The indexed roots, and those that could not be scanned or watched.
  roots?: string[];
  unavailable?: string[];
  generation?: number;
  accelerated?: boolean;
  accelerationError?: string | null;
  // Entries the scans could not read, over all roots.
  skipped?: number;
  // What stopped the indexing, when something did.
  error?: string | null;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SearchLayout {
  anchor: Rect;
  bar: Rect;
  card: Rect;
  scale: number | null;
  above: boolean;
  originX: number | null;
  originY: number | null;
}

export interface SearchContext {
  lang?: string;
  theme?: string;
  appearance?: unknown;
  reducedMotion?: boolean;
}

export interface FileSearchState {
  enabled: boolean;
  hidden: boolean;
  suspended: boolean;
  index: IndexStatus | null;
  expanded: boolean;
  generation: number;
  settledGeneration: number;
  layout: SearchLayout | null;
  context: SearchContext | null;
  query: SearchQuery | null;
  menuToken: number | null;
}

export interface Row {
  id: string;
  name: string;
  parent: string;
  extension: string;
  size: number;
  modified: number;
  stale?: boolean;
}

export interface Cursor {
  ticket: string;
  after: string;
}

export interface SearchReply {
  query: SearchQuery;
  result: { rows: Row[]; total: number; extensions: string[]; more: boolean };
  cursor: Cursor | null;
  ticket: string;
  generation: number;
  replace: boolean;
  index: IndexStatus | null;
}

export interface CheckReply {
  changed: boolean;
  generation: number;
  extensions: string[];
}

export interface StatusReply {
  index: IndexStatus;
  roots: string[];
  defaultRoots: string[];
  window: FileSearchState;
  automatic: boolean;
  setupBusy: boolean;
  needsServiceRepair: boolean;
}

export type Send = <T = unknown>(action: string, args?: Args) => Promise<T>;

// The command; in a browser it fails at once with the area's own code.
export const fileSearch: Send = <T>(action: string, args: Args = {}) =>
  // The answer's shape is the action's; each caller names it.
  call("file_search", { request: { ...args, action } }, DESKTOP_ONLY.fileSearch) as Promise<T>;

export function isSort(value: unknown): value is Sort {
  return typeof value === "string" && (SORTS as readonly string[]).includes(value);
}

// The extension filter travels without leading dots and in lower case.
export function normaliseExtension(value: string): string {
  return value.trim().replace(/^\.+/, "").toLowerCase();
}

export function sameQuery(a: SearchQuery | null, b: SearchQuery | null): boolean {
  if (!a || !b) return a === b;
  return a.text === b.text && a.extension === b.extension && a.sort === b.sort;
}

export function asQuery(value: unknown): SearchQuery | null {
  if (!value || typeof value !== "object") return null;
  const q = value as Record<string, unknown>;
  if (typeof q.text !== "string" || typeof q.extension !== "string" || !isSort(q.sort)) return null;
  return { text: q.text, extension: q.extension, sort: q.sort };
}

// The navigation keys the bar forwards to the result card.
export const NAVIGATION_KEYS = ["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Enter", "Escape"] as const;
