// Texts of the interface in Chinese and English. Every key exists in both
// files; `t` falls back to the key itself so a missing text is visible.
import en from "./en.json";
import zh from "./zh.json";
import type { Lang } from "../language";

type Dict = { [key: string]: string | Dict };

// Every text's key, dotted, as the type checker reads them from en.json (the
// test of the two dictionaries keeps zh.json to the same keys): an unknown
// key, or a template whose parts cannot all make a known key, fails the check.
type KeysOf<T> = { [K in keyof T & string]: T[K] extends string ? K : `${K}.${KeysOf<T[K]>}` }[keyof T & string];
export type TextKey = KeysOf<typeof en>;

// A key made at run time (from a phase the native side reports, a stored
// task title): the key when the dictionary has it, else null.
export function textKey(key: string): TextKey | null {
  return lookup("en", key) !== undefined ? (key as TextKey) : null;
}

// The same with the key to show when the made one names no text.
export function knownKey(key: string, fallback: TextKey): TextKey {
  return textKey(key) ?? fallback;
}
const DICTS: Record<Lang, Dict> = { zh: zh as Dict, en: en as Dict };

export function lookup(lang: Lang, key: string): string | undefined {
  let node: string | Dict | undefined = DICTS[lang];
  for (const part of key.split(".")) {
    if (!node || typeof node === "string") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

// "{count|file|files}" is the word for the count: the first form for one,
// the second for any other number (English only; Chinese has no plural).
function isOne(value: string | number): boolean {
  return Number(String(value).replace(/[,\s]/g, "")) === 1;
}

export function translate(lang: Lang, key: TextKey, params?: Record<string, string | number>): string {
  const text = lookup(lang, key) ?? key;
  if (!params) return text;
  return text
    .replace(/\{(\w+)\|([^|{}]*)\|([^{}]*)\}/g, (m, name, one, other) =>
      name in params ? (isOne(params[name]) ? one : other) : m)
    .replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m));
}

// Every key of a dictionary, dotted.
export function keysOf(lang: Lang): string[] {
  const out: string[] = [];
  const walk = (node: Dict, prefix: string) => {
    for (const [k, v] of Object.entries(node)) {
      if (typeof v === "string") out.push(prefix + k);
      else walk(v, prefix + k + ".");
    }
  };
  walk(DICTS[lang], "");
  return out;
}

export type Translate = (key: TextKey, params?: Record<string, string | number>) => string;
type Listener = (t: Translate) => void;

let current: Lang = "zh";
const listeners = new Set<Listener>();
const make = (): Translate => (key, params) => translate(current, key, params);
let currentT = make();

// `$t("key")` in components; follows the language.
export const t = {
  subscribe(listener: Listener) {
    listeners.add(listener);
    listener(currentT);
    return () => listeners.delete(listener);
  },
};

const langListeners = new Set<(lang: Lang) => void>();
export const lang = {
  subscribe(listener: (lang: Lang) => void) {
    langListeners.add(listener);
    listener(current);
    return () => langListeners.delete(listener);
  },
};

export function currentLang(): Lang {
  return current;
}

export function tr(key: TextKey, params?: Record<string, string | number>): string {
  return currentT(key, params);
}

export function setLang(next: Lang): void {
  current = next;
  currentT = make();
  if (typeof document !== "undefined") document.documentElement.lang = next === "zh" ? "zh-CN" : "en";
  for (const l of listeners) l(currentT);
  for (const l of langListeners) l(current);
}
