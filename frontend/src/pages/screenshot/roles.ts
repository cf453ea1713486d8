// The five roles of "/screenshot.html", taken from the `role` query; a
// missing or unknown role is the capture editor.
import type { EventName } from "../../client";
export const SCREENSHOT_ROLES = ["capture", "history", "history-menu", "viewer", "toast"] as const;
export type ScreenshotRole = (typeof SCREENSHOT_ROLES)[number];

export function screenshotRole(search: string): ScreenshotRole {
  const role = new URLSearchParams(search).get("role");
  return (SCREENSHOT_ROLES as readonly string[]).includes(role ?? "") ? (role as ScreenshotRole) : "capture";
}

// What each role listens to before it boots, besides "screenshot-context-changed".
export function roleEvents(role: ScreenshotRole): EventName[] {
  if (role === "capture") return ["screenshot-opened", "screenshot-ended"];
  if (role === "history-menu") return ["screenshot-menu-opened"];
  if (role === "toast") return ["desktop-feedback"];
  if (role === "history") return ["clipboard-history-changed", "screenshot-history-action"];
  return [];
}

// The boot request of a role.
export function bootRequest(role: ScreenshotRole): { action: string; binary?: true } {
  if (role === "history-menu") return { action: "menu-boot" };
  if (role === "capture") return { action: "boot", binary: true };
  return { action: "boot" };
}
