// What main does with the events of the screenshot windows.
import type { Place } from "./navigation";
import type { TextKey } from "../../shared/i18n/i18n";

export const CLIPBOARD_TOOL = "clipboard-history";

export function screenshotPlace(target: unknown): Place | null {
  if (target === "settings") return { page: "settings", section: "screenshot" };
  if (target === "support") return { page: "supporters" };
  if (target === "clipboard-history") return { page: "tool", tool: CLIPBOARD_TOOL };
  if (target === "help" || target === "feedback") return { page: "home" };
  return null;
}

// The desktop's refusal and a desktop without any capture say so; a text that
// names the shortcut is a conflict; any other, a failure.
export function screenshotErrorKey(text: unknown): TextKey {
  if (text === "screenshot:capture-refused") return "errors.screenshot.capture-refused";
  if (text === "screenshot:capture-unavailable") return "errors.screenshot.capture-unavailable";
  return typeof text === "string" && text.includes("shortcut") ? "errors.screenshot.shortcut-conflict" : "errors.screenshot.general";
}
