// The page's own settings in web storage, which the webview profile keeps
// between runs. The native side never reads them.
export const STORAGE_KEYS = {
  theme: "plovarix-theme",
  appearance: "plovarix-appearance",
  language: "plovarix-language",
  cornerMode: "plovarix-window-corner",
  resizable: "plovarix-window-resizable",
  outputRoot: "plovarix-output-root",
  downloadSource: "plovarix-download-source",
  tasks: "plovarix-tasks",
  background: "plovarix-background",
  colours: "plovarix-colours",
} as const;

export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = globalThis.localStorage?.getItem(key);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    if (value === undefined || value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage keeps the setting for this run only.
  }
}
