// The search windows look and speak as the main window says, through the
// `context` of the state; nothing comes from web storage here.
import { setLang } from "../../shared/i18n/i18n";
import type { SearchContext } from "../../tools/file_search/protocol";

export function applySearchContext(context: SearchContext | null | undefined): boolean {
  const root = document.documentElement;
  const c = context ?? {};
  root.dataset.theme = c.theme === "light" ? "light" : "dark";
  const look = (c.appearance ?? {}) as { customColor?: unknown };
  if (typeof look.customColor === "string" && /^#[0-9a-fA-F]{6}$/.test(look.customColor)) {
    root.style.setProperty("--pv-accent", look.customColor);
  }
  const reduced = c.reducedMotion === true;
  if (reduced) root.dataset.reduceMotion = "1";
  else delete root.dataset.reduceMotion;
  setLang(c.lang === "en" ? "en" : "zh");
  return reduced;
}
