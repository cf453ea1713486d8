// Showing a result where it lies: a file is shown selected in its folder, a
// folder is opened; nothing is ever started with its own program. The
// native side answers plain English sentences; the page shows its own
// message for each, in the interface language.
import { DESKTOP_ONLY, errorMessageKey, errorText, call } from "../client";
import { tr } from "./i18n/i18n";
import type { TextKey } from "./i18n/i18n";

const LOCATION_CODES: Record<string, string> = {
  "Invalid path": "invalid",
  "Path must be absolute": "not-absolute",
  "Path does not exist": "missing",
  "Path is unavailable": "unavailable",
  "Path must be a file or folder": "not-file-or-folder",
  "File has no parent folder": "no-parent",
  "Could not select file in containing folder": "cannot-select",
  "Could not open folder": "cannot-open",
  "Could not open file location": "general",
};

// The message key of a failed reveal; texts of other areas (the desktop-only
// code in a browser, say) keep their own.
export function locationMessageKey(error: unknown): TextKey {
  const text = errorText(error).trim();
  const code = LOCATION_CODES[text];
  if (code) return `location.${code}` as TextKey;
  if (text === DESKTOP_ONLY.general) return "errors.desktop.desktop-only";
  const key = errorMessageKey(error);
  return key === "errors.general" ? "location.general" : key;
}

type OpenPath = (command: "open_path", args: { path: string }) => Promise<unknown>;

// Shows `path` in the file manager; answers null, or the message to show.
export async function showInFolder(path: string, open: OpenPath = call): Promise<string | null> {
  try {
    await open("open_path", { path });
    return null;
  } catch (error) {
    return tr(locationMessageKey(error));
  }
}
