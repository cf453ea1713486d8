// New names from rules, applied in this order to each file's name without
// its extension: find and replace, prefix and suffix, numbering, letter
// case; then the extension is kept or changed. The same name rules as the
// native side mark names it would refuse, and targets that collide.
import { folderOf } from "../../shared/paths";
import { fileName } from "../shared/file_kinds";

export const MAX_FILES = 500;
export const TOO_MANY = "Select 1\u2013500 regular files";

export interface RenameRules {
  find: string;
  replace: string;
  regex: boolean;
  caseSensitive: boolean;
  prefix: string;
  suffix: string;
  numbering: boolean;
  // "{n}" is the number with `padding` digits, "{n:03}" with three.
  pattern: string;
  start: number;
  step: number;
  padding: number;
  position: "before" | "after" | "replace";
  letterCase: "keep" | "lower" | "upper" | "title";
  extension: "keep" | "change";
  newExtension: string;
}

export const DEFAULT_RULES: RenameRules = {
  find: "",
  replace: "",
  regex: false,
  caseSensitive: false,
  prefix: "",
  suffix: "",
  numbering: false,
  pattern: "{n}",
  start: 1,
  step: 1,
  padding: 2,
  position: "after",
  letterCase: "keep",
  extension: "keep",
  newExtension: "",
};

export function splitName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? { stem: name.slice(0, dot), extension: name.slice(dot + 1) } : { stem: name, extension: "" };
}

// A pattern that cannot be used (a bad regular expression) leaves names as
// they are; `findProblem` tells the page.
export function findPattern(rules: Pick<RenameRules, "find" | "regex" | "caseSensitive">): RegExp | null {
  if (!rules.find) return null;
  const source = rules.regex ? rules.find : rules.find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  try {
    return new RegExp(source, rules.caseSensitive ? "gu" : "giu");
  } catch {
    return null;
  }
}

export function findProblem(rules: RenameRules): boolean {
  return rules.find !== "" && findPattern(rules) === null;
}

export function numberText(rules: Pick<RenameRules, "pattern" | "start" | "step" | "padding">, index: number): string {
  const n = rules.start + rules.step * index;
  const pad = (width: number) => {
    const digits = String(Math.abs(n)).padStart(Math.max(0, Math.min(12, width)), "0");
    return n < 0 ? "-" + digits : digits;
  };
  const pattern = rules.pattern.includes("{n") ? rules.pattern : rules.pattern + "{n}";
  return pattern.replace(/\{n(?::0?(\d{1,2}))?\}/g, (_m, width?: string) => pad(width === undefined ? rules.padding : Number(width)));
}

function titleCase(text: string): string {
  return text.toLowerCase().replace(/(^|[\s_\-.])(\p{L})/gu, (_m, lead: string, letter: string) => lead + letter.toUpperCase());
}

export function newName(name: string, index: number, rules: RenameRules): string {
  let { stem, extension } = splitName(name);
  const pattern = findPattern(rules);
  if (pattern) stem = stem.replace(pattern, rules.replace);
  stem = rules.prefix + stem + rules.suffix;
  if (rules.numbering) {
    const number = numberText(rules, index);
    stem = rules.position === "replace" ? number : rules.position === "before" ? number + stem : stem + number;
  }
  if (rules.letterCase === "lower") stem = stem.toLowerCase();
  else if (rules.letterCase === "upper") stem = stem.toUpperCase();
  else if (rules.letterCase === "title") stem = titleCase(stem);
  if (rules.extension === "change") extension = rules.newExtension.replace(/^\.+/, "");
  return extension ? `${stem}.${extension}` : stem;
}

// The native file-name rule, mirrored: no control or reserved characters,
// no trailing blank or dot, at most 240 UTF-16 units, no device name.
export function isSafeFileName(name: string): boolean {
  if (name.length === 0 || name.length > 240) return false;
  if (name.endsWith(" ") || name.endsWith(".")) return false;
  for (const ch of name) {
    const c = ch.codePointAt(0)!;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || '<>:"/\\|?*'.includes(ch)) return false;
  }
  const dot = name.indexOf(".");
  const stem = (dot >= 0 ? name.slice(0, dot) : name).replace(/[a-z]/g, (c) => c.toUpperCase());
  if (["CON", "PRN", "AUX", "NUL", "CLOCK$"].includes(stem)) return false;
  if (stem.startsWith("COM") || stem.startsWith("LPT")) {
    const rest = stem.slice(3);
    if (/^[1-9]$/.test(rest) || rest === "\u00b9" || rest === "\u00b2" || rest === "\u00b3") return false;
  }
  return true;
}

// The key two targets collide on: the whole path in lower case.
export const targetKey = (path: string) => path.toLowerCase();

export type RowMark = "ok" | "unchanged" | "invalid" | "duplicate";

export interface PreviewRow {
  path: string;
  oldName: string;
  newName: string;
  mark: RowMark;
}

export function preview(paths: readonly string[], rules: RenameRules): PreviewRow[] {
  const rows = paths.map((path, index) => {
    const oldName = fileName(path);
    return { path, oldName, newName: newName(oldName, index, rules), mark: "ok" as RowMark };
  });
  const seen = new Map<string, number>();
  for (const row of rows) {
    const key = targetKey(joinName(folderOf(row.path), row.newName));
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  for (const row of rows) {
    if (!isSafeFileName(row.newName)) row.mark = "invalid";
    else if ((seen.get(targetKey(joinName(folderOf(row.path), row.newName))) ?? 0) > 1) row.mark = "duplicate";
    else if (row.newName === row.oldName) row.mark = "unchanged";
  }
  return rows;
}

function joinName(folder: string, name: string): string {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

// The entries a rename sends: only rows whose name changes, and none while
// a row is refused or collides.
export function renameEntries(rows: readonly PreviewRow[]): { path: string; new_name: string }[] | null {
  if (rows.some((r) => r.mark === "invalid" || r.mark === "duplicate")) return null;
  return rows.filter((r) => r.mark === "ok").map((r) => ({ path: r.path, new_name: r.newName }));
}
