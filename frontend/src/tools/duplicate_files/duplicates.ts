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
    const paths = choice.remove.filter((p) => p !== choice.keep && group.files.some((f) => f.path === p));
    if (paths.length === 0 || paths.length >= group.files.length) return [];
    return [{ group_id: group.id, keep_path: choice.keep, paths }];
  });
}

export function chosenTotals(groups: readonly DuplicateGroup[], choices: Choices): { count: number; bytes: number } {
  let count = 0;
  let bytes = 0;
  for (const selection of selections(groups, choices)) {
    const group = groups.find((g) => g.id === selection.group_id)!;
    for (const path of selection.paths) {
      count++;
      bytes += group.files.find((f) => f.path === path)?.size ?? 0;
    }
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
