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

export function readGroups(raw: unknown): DuplicateGroup[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((g) => {
    if (!g || typeof g !== "object" || typeof (g as { id?: unknown }).id !== "string") return [];
    const files = Array.isArray((g as { files?: unknown }).files) ? ((g as { files: unknown[] }).files) : [];
    const read = files.flatMap((f) => {
      const r = f as Record<string, unknown>;
      if (!r || typeof r.path !== "string") return [];
      return [{ path: r.path, name: typeof r.name === "string" ? r.name : r.path, size: num(r.size_bytes) ?? 0, modified: num(r.modified_at) }];
    });
    return read.length >= 2 ? [{ id: (g as { id: string }).id, files: read }] : [];
  });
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

// Every group with the strategy's keeper kept and all other copies chosen.
export function applyStrategy(groups: readonly DuplicateGroup[], strategy: Strategy): Choices {
  const out: Choices = {};
  for (const group of groups) {
    const keep = keeperOf(group, strategy);
    out[group.id] = { keep, remove: group.files.map((f) => f.path).filter((p) => p !== keep) };
  }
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

// What goes to the native side: one selection per group with copies chosen.
export function selections(groups: readonly DuplicateGroup[], choices: Choices): DuplicateRemoval[] {
  return groups.flatMap((group) => {
    const choice = choices[group.id];
    if (!choice || choice.remove.length === 0) return [];
    const members = choice.remove.length > 8 ? new Set(group.files.map((f) => f.path)) : null;
    const inGroup = (p: string) => (members ? members.has(p) : group.files.some((f) => f.path === p));
    const paths = choice.remove.filter((p) => p !== choice.keep && inGroup(p));
    if (paths.length === 0 || paths.length >= group.files.length) return [];
    return [{ group_id: group.id, keep_path: choice.keep, paths }];
  });
}

// One pass over the groups: a result of 100,000 files is counted at every
// click, so no group is looked up by searching the list.
export function chosenTotals(groups: readonly DuplicateGroup[], choices: Choices): { count: number; bytes: number } {
  let count = 0;
  let bytes = 0;
  for (const group of groups) {
    const choice = choices[group.id];
    if (!choice || choice.remove.length === 0) continue;
    const chosen = new Set(choice.remove);
    chosen.delete(choice.keep);
    let inGroup = 0;
    let groupBytes = 0;
    for (const file of group.files) {
      if (!chosen.has(file.path)) continue;
      inGroup++;
      groupBytes += file.size;
    }
    if (inGroup === 0 || inGroup >= group.files.length) continue;
    count += inGroup;
    bytes += groupBytes;
  }
  return { count, bytes };
}

// The groups once the moved files left them; a group of one file is gone,
// as on the native side.
export function withoutMoved(groups: readonly DuplicateGroup[], choices: Choices, moved: ReadonlySet<string>): { groups: DuplicateGroup[]; choices: Choices } {
  const left: DuplicateGroup[] = [];
  const kept: Choices = {};
  for (const group of groups) {
    const files = group.files.filter((f) => !moved.has(f.path));
    if (files.length < 2) continue;
    const next = { id: group.id, files };
    left.push(next);
    const old = choices[group.id];
    const keep = old && files.some((f) => f.path === old.keep) ? old.keep : files[0].path;
    kept[group.id] = { keep, remove: (old?.remove ?? []).filter((p) => p !== keep && files.some((f) => f.path === p)) };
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
