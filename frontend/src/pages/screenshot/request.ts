// The one command of the screenshot windows: `quick_screenshot` with an
// action, answered as JSON; outside the desktop it fails with the area's code.
import { DESKTOP_ONLY, call } from "../../client";

export type ScreenshotRequest = { action: string } & Record<string, unknown>;

export function screenshotRequest<T = unknown>(request: ScreenshotRequest): Promise<T> {
  // The answer's shape is the action's; each caller names it.
  return call("quick_screenshot", { request }, DESKTOP_ONLY.screenshot) as Promise<T>;
}
