// The page context the native side hands to every screenshot window (boot
// answers and "metadata"): theme and language come from it, not from web
// storage.
import { setLang } from "../../shared/i18n/i18n";
import type { Lang } from "../../shared/language";

export interface PageContext {
  theme: "light" | "dark";
  lang: Lang;
}

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

// The appearance's mode wins over the theme choice; "system" or nothing
// follows the desktop.
export function readContext(value: unknown, dark: () => boolean = systemDark): PageContext {
  const context = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const appearance =
    context.appearance && typeof context.appearance === "object" ? (context.appearance as Record<string, unknown>) : {};
  let theme: "light" | "dark";
  if (appearance.mode === "light" || appearance.mode === "dark") theme = appearance.mode;
  else if (context.theme === "light" || context.theme === "dark") theme = context.theme;
  else theme = dark() ? "dark" : "light";
  return { theme, lang: context.lang === "en" ? "en" : "zh" };
}

export function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function applyContext(value: unknown): PageContext {
  const context = readContext(value);
  document.documentElement.dataset.theme = context.theme;
  setLang(context.lang);
  return context;
}
