// The search windows take their language and look from the main window: it
// sends "context" at start and whenever language, theme, appearance or
// reduced motion change here.
import { appearance } from "../../shared/appearance";
import { currentLang, lang } from "../../shared/i18n/i18n";
import { fileSearch } from "../../tools/file_search/protocol";

export interface SearchContextRequest {
  lang: "zh" | "en";
  theme: "light" | "dark";
  appearance: { version: 1; mode: "light" | "dark"; preset: string; customColor: string; wallpaperEnabled: boolean };
  reducedMotion: boolean;
}

function systemReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function searchContext(): SearchContextRequest {
  const theme = document.documentElement.dataset.theme === "dark" ? "dark" : "light";
  const look = appearance();
  return {
    lang: currentLang(),
    theme,
    appearance: { version: 1, mode: theme, preset: "neutral", customColor: look.accent, wallpaperEnabled: false },
    reducedMotion: look.reduceMotion || systemReducedMotion(),
  };
}

export function startSearchContext(): () => void {
  let last = "";
  const send = () => {
    const context = searchContext();
    const text = JSON.stringify(context);
    if (text === last) return;
    last = text;
    fileSearch("context", { ...context }).catch((error) => {
      last = "";
      console.warn("search context not sent:", error);
    });
  };
  const observer = new MutationObserver(send);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "data-reduce-motion", "style", "lang"] });
  const stopLang = lang.subscribe(send);
  const motion = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  motion?.addEventListener("change", send);
  return () => {
    observer.disconnect();
    stopLang();
    motion?.removeEventListener("change", send);
  };
}
