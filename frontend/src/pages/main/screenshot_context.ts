// The page context that main hands to the screenshot windows: theme,
// appearance and language, sent at start and whenever one of them changes.
import { errorText, call } from "../../client";
import { appearance, themeChoice } from "../../shared/appearance";
import { lang } from "../../shared/i18n/i18n";
import type { Lang } from "../../shared/language";

export function screenshotContext(language: Lang): Record<string, unknown> {
  const dark = document.documentElement.dataset.theme === "dark";
  return {
    theme: themeChoice(),
    appearance: { ...appearance(), mode: dark ? "dark" : "light" },
    lang: language,
    provider: null,
    vision: null,
  };
}

// Loads the capture page once main has settled, so that the first capture
// (shortcut, tray or button) opens without waiting for it.
export function prepareCaptureWindow(): void {
  const ask = () => {
    call("quick_screenshot", { request: { action: "prepare" } }).catch((error) => {
      console.warn("capture window not prepared:", errorText(error));
    });
  };
  if (typeof requestIdleCallback === "function") requestIdleCallback(ask, { timeout: 3000 });
  else setTimeout(ask, 1000);
}

export function followScreenshotContext(): void {
  let last = "";
  const send = (language: Lang) => {
    const context = screenshotContext(language);
    const text = JSON.stringify(context);
    if (text === last) return;
    last = text;
    call("quick_screenshot", { request: { action: "context", context } }).catch(() => {
      last = "";
    });
  };
  let current: Lang = "zh";
  lang.subscribe((l) => {
    current = l;
    send(l);
  });
  // Theme changes show on the document.
  new MutationObserver(() => send(current)).observe(document.documentElement, { attributeFilter: ["data-theme"] });
}
