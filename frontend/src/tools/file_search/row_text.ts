// How a row reads: the name split around the typed terms, the size and the
// modification time in the interface language.
import { formatBytes, formatDateTime } from "../../shared/format";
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

export const formatSize = (size: number | null | undefined): string => formatBytes(size);

export function formatModified(seconds: number | null | undefined, lang: Lang): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  return formatDateTime(seconds * 1000, lang);
}

export function rowPath(parent: string, name: string): string {
  if (!parent) return name;
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}
