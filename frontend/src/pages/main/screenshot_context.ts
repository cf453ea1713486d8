// The page context that main hands to the screenshot windows: theme,
// appearance, language and the AI provider, sent at start and whenever one
// of them changes. The provider carries the stored key for the capture
// editor's AI extraction: loaded for each hand-over and not kept here.
import { call } from "../../client";
import { aiProviderRevision, loadAiSettings, type AiSettings } from "../../shared/ai_provider";
import { appearance, themeChoice } from "../../shared/appearance";
import { lang } from "../../shared/i18n/i18n";
import type { Lang } from "../../shared/language";

export function screenshotContext(language: Lang, provider: Record<string, unknown> | null = null): Record<string, unknown> {
  const dark = document.documentElement.dataset.theme === "dark";
  return {
    theme: themeChoice(),
    appearance: { ...appearance(), mode: dark ? "dark" : "light" },
    lang: language,
    provider,
    vision: null,
  };
}

// The provider member: the settings with the key, or null while no endpoint is set.
async function providerMember(settings: AiSettings): Promise<Record<string, unknown> | null> {
  if (settings.endpoint.trim() === "") return null;
  let apiKey: string | null = null;
  try {
    apiKey = await call("load_ai_api_key");
  } catch {
    // The editor reports the missing key when it is used.
  }
  return { ...settings, apiKey };
}

export function followScreenshotContext(): void {
  let last = "";
  let revision = 0;
  // One hand-over at a time, in order, so an older one never lands last.
  let chain: Promise<void> = Promise.resolve();
  const send = (language: Lang) => (chain = chain.then(() => handOver(language)));
  const handOver = async (language: Lang) => {
    const settings = loadAiSettings();
    // What is compared leaves the key out; a stored key's change bumps the revision.
    const text = JSON.stringify([screenshotContext(language, { ...settings }), revision]);
    if (text === last) return;
    last = text;
    const context = screenshotContext(language, await providerMember(settings));
    await call("quick_screenshot", { request: { action: "context", context } }).catch(() => {
      last = "";
    });
  };
  let current: Lang = "zh";
  lang.subscribe((l) => {
    current = l;
    void send(l);
  });
  aiProviderRevision.subscribe((r) => {
    revision = r;
    void send(current);
  });
  // Theme changes show on the document.
  new MutationObserver(() => void send(current)).observe(document.documentElement, { attributeFilter: ["data-theme"] });
}
