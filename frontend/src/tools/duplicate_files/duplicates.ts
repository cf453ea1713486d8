// The duplicate groups as the page keeps them: per group the file that
// stays and the copies chosen to go, with the rule that a group always
// keeps at least one file it is not asked to move.
import type { DuplicateRemoval } from "../../client";

// The 42 types the scan knows, in the groups the page shows them in.
export const TYPE_GROUPS = {
  documents: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "csv", "rtf", "odt"],
  pictures: ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tif", "tiff", "svg", "heic"],
  audio: ["mp3", "wav", "flac", "aac", "m4a", "ogg", "wma"],
  video: ["mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv"],
  archives: ["zip", "7z", "rar", "tar", "gz", "bz2"],
} as const;
export type TypeGroup = keyof typeof TYPE_GROUPS;
export const ALL_TYPES: readonly string[] = Object.values(TYPE_GROUPS).flat();

export interface DuplicateFile {
  path: string;
  name: string;
  size: number;
  // Seconds since 1970, or null when unknown.
  modified: number | null;
}

export interface DuplicateGroup {
  id: string;
  files: DuplicateFile[];
}

export interface GroupChoice {
  keep: string;
  remove: string[];
}
export type Choices = Record<string, GroupChoice>;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// One group of the scan's answer, or null when it holds fewer than two
// readable files. Plain loops: a result may hold 100,000 files.
export function readGroup(g: unknown): DuplicateGroup | null {
  if (!g || typeof g !== "object") return null;
  const { id, files } = g as { id?: unknown; files?: unknown };
  if (typeof id !== "string" || !Array.isArray(files)) return null;
  const read: DuplicateFile[] = [];
  for (const f of files) {
    const r = f as Record<string, unknown> | null;
    if (!r || typeof r.path !== "string") continue;
    read.push({ path: r.path, name: typeof r.name === "string" ? r.name : r.path, size: num(r.size_bytes) ?? 0, modified: num(r.modified_at) });
  }
  return read.length >= 2 ? { id, files: read } : null;
}

export function readGroups(raw: unknown): DuplicateGroup[] {
  if (!Array.isArray(raw)) return [];
  const out: DuplicateGroup[] = [];
  for (const g of raw) {
    const group = readGroup(g);
    if (group) out.push(group);
  }
  return out;
}

// Work over a long list in slices of about `budgetMs`, with a turn of the
// event loop between them, so that the page answers a click (Cancel above
// all) while 50,000 groups are taken in. Items answered with null are left
// out.
export async function inSlices<T, R>(items: readonly T[], each: (item: T, index: number) => R | null, budgetMs = 12): Promise<R[]> {
  const out: R[] = [];
  let i = 0;
  while (i < items.length) {
    const until = performance.now() + budgetMs;
    do {
      const r = each(items[i], i);
      if (r !== null) out.push(r);
      i++;
    } while (i < items.length && ((i & 127) !== 0 || performance.now() < until));
    if (i < items.length) await new Promise((r) => setTimeout(r, 0));
  }
  return out;
}

export type Strategy = "first" | "oldest" | "newest" | "shortest";

// The file a strategy keeps; ties go to the earlier file. A file of unknown
// date never wins on its date.
export function keeperOf(group: DuplicateGroup, strategy: Strategy): string {
  let best = group.files[0];
  for (const file of group.files.slice(1)) {
    if (strategy === "oldest" && file.modified !== null && (best.modified === null || file.modified < best.modified)) best = file;
    if (strategy === "newest" && file.modified !== null && (best.modified === null || file.modified > best.modified)) best = file;
    if (strategy === "shortest" && file.path.length < best.path.length) best = file;
  }
  return best.path;
}

export function strategyChoice(group: DuplicateGroup, strategy: Strategy): GroupChoice {
  const keep = keeperOf(group, strategy);
  const remove: string[] = [];
  for (const f of group.files) if (f.path !== keep) remove.push(f.path);
  return { keep, remove };
}

// Every group with the strategy's keeper kept and all other copies chosen.
export function applyStrategy(groups: readonly DuplicateGroup[], strategy: Strategy): Choices {
  const out: Choices = {};
  for (const group of groups) out[group.id] = strategyChoice(group, strategy);
  return out;
}

// A copy may be ticked when it is not the kept file and at least one other
// file of its group stays unticked.
export function canChoose(group: DuplicateGroup, choice: GroupChoice, path: string): boolean {
  if (path === choice.keep) return false;
  return choice.remove.includes(path) || choice.remove.length + 1 < group.files.length;
}

export function setChosen(group: DuplicateGroup, choice: GroupChoice, path: string, on: boolean): GroupChoice {
  if (!on) return { ...choice, remove: choice.remove.filter((p) => p !== path) };
  if (!canChoose(group, choice, path) || choice.remove.includes(path)) return choice;
  return { ...choice, remove: group.files.map((f) => f.path).filter((p) => p === path || choice.remove.includes(p)) };
}

// A new kept file: it leaves the chosen copies, the old keeper stays unticked.
export function setKeeper(group: DuplicateGroup, choice: GroupChoice, path: string): GroupChoice {
  if (!group.files.some((f) => f.path === path)) return choice;
  return { keep: path, remove: choice.remove.filter((p) => p !== path) };
}

// What goes to the native side for one group, or null when it moves
// nothing: never its kept file, never all of its files.
export function selectionOf(group: DuplicateGroup, choice: GroupChoice | undefined): DuplicateRemoval | null {
  if (!choice || choice.remove.length === 0) return null;
  const members = choice.remove.length > 8 ? new Set(group.files.map((f) => f.path)) : null;
  const inGroup = (p: string) => (members ? members.has(p) : group.files.some((f) => f.path === p));
  const paths = choice.remove.filter((p) => p !== choice.keep && inGroup(p));
  if (paths.length === 0 || paths.length >= group.files.length) return null;
  return { group_id: group.id, keep_path: choice.keep, paths };
}

// One selection per group with copies chosen.
export function selections(groups: readonly DuplicateGroup[], choices: Choices): DuplicateRemoval[] {
  const out: DuplicateRemoval[] = [];
  for (const group of groups) {
    const one = selectionOf(group, choices[group.id]);
    if (one) out.push(one);
  }
  return out;
}

export function filesIn(selections: readonly DuplicateRemoval[]): number {
  let n = 0;
  for (const one of selections) n += one.paths.length;
  return n;
}

// The next call of a move: the selections of the groups from `from` on,
// up to `maxFiles` files; a group is never split, so a group larger than
// that goes alone. `next` is where the call after it starts.
export function nextCall(groups: readonly DuplicateGroup[], choices: Choices, from: number, maxFiles: number): { selections: DuplicateRemoval[]; next: number } {
  const out: DuplicateRemoval[] = [];
  let files = 0;
  let i = from;
  for (; i < groups.length; i++) {
    const one = selectionOf(groups[i], choices[groups[i].id]);
    if (!one) continue;
    if (files > 0 && files + one.paths.length > maxFiles) break;
    out.push(one);
    files += one.paths.length;
  }
  return { selections: out, next: i };
}

export interface Totals {
  count: number;
  bytes: number;
}

// The copies one group moves and their bytes: none when its choice would
// move every file.
export function groupChosen(group: DuplicateGroup, choice: GroupChoice | undefined): Totals {
  if (!choice || choice.remove.length === 0) return { count: 0, bytes: 0 };
  const chosen = new Set(choice.remove);
  chosen.delete(choice.keep);
  let count = 0;
  let bytes = 0;
  for (const file of group.files) {
    if (!chosen.has(file.path)) continue;
    count++;
    bytes += file.size;
  }
  return count === 0 || count >= group.files.length ? { count: 0, bytes: 0 } : { count, bytes };
}

// One pass over the groups; the page keeps the sum and changes it by one
// group at a click.
export function chosenTotals(groups: readonly DuplicateGroup[], choices: Choices): Totals {
  let count = 0;
  let bytes = 0;
  for (const group of groups) {
    const one = groupChosen(group, choices[group.id]);
    count += one.count;
    bytes += one.bytes;
  }
  return { count, bytes };
}

// A group once the moved files left it, with its choice; null when one
// file or none is left, as on the native side.
export function withoutMovedGroup(group: DuplicateGroup, old: GroupChoice | undefined, moved: ReadonlySet<string>): { group: DuplicateGroup; choice: GroupChoice } | null {
  const files = group.files.filter((f) => !moved.has(f.path));
  if (files.length < 2) return null;
  const left = new Set(files.map((f) => f.path));
  const keep = old && left.has(old.keep) ? old.keep : files[0].path;
  return { group: { id: group.id, files }, choice: { keep, remove: (old?.remove ?? []).filter((p) => p !== keep && left.has(p)) } };
}

export function withoutMoved(groups: readonly DuplicateGroup[], choices: Choices, moved: ReadonlySet<string>): { groups: DuplicateGroup[]; choices: Choices } {
  const left: DuplicateGroup[] = [];
  const kept: Choices = {};
  for (const group of groups) {
    const next = withoutMovedGroup(group, choices[group.id], moved);
    if (!next) continue;
    left.push(next.group);
    kept[group.id] = next.choice;
  }
  return { groups: left, choices: kept };
}

// The list shows only the groups in view. Every row has one height, so a
// group's height follows from its number of files and the list can be
// placed without measuring anything.
export const ROW_PX = 30;
export const HEADER_PX = 34;
export const GROUP_GAP_PX = 8;
export const GROUP_PAD_PX = 12;

export function groupHeight(group: DuplicateGroup): number {
  return HEADER_PX + group.files.length * ROW_PX + GROUP_PAD_PX;
}

// Where each group starts, and the whole list's height at the end.
export function groupOffsets(groups: readonly DuplicateGroup[]): number[] {
  const out = new Array<number>(groups.length + 1);
  let at = 0;
  for (let i = 0; i < groups.length; i++) {
    out[i] = at;
    at += groupHeight(groups[i]) + GROUP_GAP_PX;
  }
  out[groups.length] = groups.length > 0 ? at - GROUP_GAP_PX : 0;
  return out;
}

// The groups that meet [top, top + height), with `overscan` more on each
// side: [start, end).
export function visibleRange(offsets: readonly number[], top: number, height: number, overscan = 4): { start: number; end: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  // The last group that starts at or above `top`.
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= top) lo = mid;
    else hi = mid - 1;
  }
  let end = lo;
  const bottom = top + height;
  while (end < count && offsets[end] < bottom) end++;
  return { start: Math.max(0, lo - overscan), end: Math.min(count, Math.max(end, lo + 1) + overscan) };
}
