// How a row reads: the name split around the typed terms, the size and the
// modification time in the interface language.
import type { Lang } from "../../shared/language";

export interface NamePart {
  text: string;
  hit: boolean;
}

// Marks every place where a term of the query occurs in the name (letter
// case ignored). Names found by pinyin initials have no literal match and
// stay unmarked.
export function highlightName(name: string, query: string): NamePart[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  const lower = name.toLowerCase();
  const marked = new Array<boolean>(name.length).fill(false);
  for (const term of terms) {
    for (let at = lower.indexOf(term); at >= 0 && term; at = lower.indexOf(term, at + term.length)) {
      marked.fill(true, at, at + term.length);
    }
  }
  const parts: NamePart[] = [];
  for (let i = 0; i < name.length; i++) {
    const last = parts[parts.length - 1];
    if (last && last.hit === marked[i]) last.text += name[i];
    else parts.push({ text: name[i], hit: marked[i] });
  }
  return parts;
}

export function formatSize(size: number | null | undefined): string {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) return "";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = size;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function formatModified(seconds: number | null | undefined, lang: Lang): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  const date = new Date(seconds * 1000);
  return date.toLocaleString(lang === "en" ? "en-GB" : "zh-CN", {
    year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit",
  });
}

export function rowPath(parent: string, name: string): string {
  if (!parent) return name;
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}
