// Theme and appearance: chosen in the settings, kept in web storage, and put
// on the document by the inline start scripts before the first paint; this
// module applies a change made while the page runs, the same way.
import { readStored, STORAGE_KEYS, writeStored } from "./storage";

export type ThemeChoice = "light" | "dark" | "system";

export interface Appearance {
  fontScale: number;
  reduceMotion: boolean;
  accent: string;
}

export const ACCENTS = ["#3b6ef5", "#0f9d8a", "#7c4dff", "#e2541b", "#d63384"];
export const DEFAULT_APPEARANCE: Appearance = { fontScale: 1, reduceMotion: false, accent: ACCENTS[0] };

export function themeChoice(): ThemeChoice {
  const v = readStored<unknown>(STORAGE_KEYS.theme, "system");
  return v === "light" || v === "dark" ? v : "system";
}

export function appearance(): Appearance {
  const v = readStored<Partial<Appearance>>(STORAGE_KEYS.appearance, {});
  return {
    fontScale: typeof v.fontScale === "number" && v.fontScale >= 0.75 && v.fontScale <= 1.5 ? v.fontScale : 1,
    reduceMotion: v.reduceMotion === true,
    accent: typeof v.accent === "string" && /^#[0-9a-fA-F]{6}$/.test(v.accent) ? v.accent : DEFAULT_APPEARANCE.accent,
  };
}

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function applyTheme(choice: ThemeChoice = themeChoice()): void {
  const dark = choice === "dark" || (choice === "system" && systemDark());
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

export function applyAppearance(a: Appearance = appearance()): void {
  const root = document.documentElement;
  root.style.setProperty("--pv-font-scale", String(a.fontScale));
  root.style.setProperty("--pv-accent", a.accent);
  if (a.reduceMotion) root.dataset.reduceMotion = "1";
  else delete root.dataset.reduceMotion;
}

export function setTheme(choice: ThemeChoice): void {
  writeStored(STORAGE_KEYS.theme, choice);
  applyTheme(choice);
}

export function setAppearance(a: Appearance): void {
  writeStored(STORAGE_KEYS.appearance, a);
  applyAppearance(a);
}

// Follows the desktop's light or dark setting while the choice is "system".
export function followSystemTheme(): void {
  if (typeof matchMedia !== "function") return;
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    if (themeChoice() === "system") applyTheme("system");
  });
}
