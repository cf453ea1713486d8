// After a smaller display mode the main window may no longer fit its
// monitor: it gets the size the program gives it at start-up for the new
// work area, centred there. A window that still fits, or fills the screen,
// is left alone.
import { currentWindow, type MonitorInfo } from "../../client";
import { minimumSize } from "../../shared/frame";

const MARGIN = 32;
const LEAST = { width: 480, height: 360 };
const MINIMUM_CAP = { width: 720, height: 480 };
const MAXIMUM_CAP = { width: 1400, height: 900 };
const SHARE = { width: 0.84, height: 0.88 };

export interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The start-up size for a work area (physical pixels and scale), in logical pixels.
export function fittedPlacement(monitor: MonitorInfo): Placement {
  const scale = Math.max(monitor.scaleFactor, 0.1);
  const area = monitor.workArea;
  const usable = {
    width: Math.max(area.size.width / scale - MARGIN, LEAST.width),
    height: Math.max(area.size.height / scale - MARGIN, LEAST.height),
  };
  const side = (k: "width" | "height") =>
    Math.min(Math.max(Math.round(SHARE[k] * usable[k]), Math.min(usable[k], MINIMUM_CAP[k])), Math.min(usable[k], MAXIMUM_CAP[k]));
  const width = side("width");
  const height = side("height");
  return {
    width,
    height,
    x: Math.round(area.position.x / scale + (area.size.width / scale - width) / 2),
    y: Math.round(area.position.y / scale + (area.size.height / scale - height) / 2),
  };
}

// Whether a window of this logical size fits the monitor's work area.
export function fits(monitor: MonitorInfo, width: number, height: number): boolean {
  const scale = Math.max(monitor.scaleFactor, 0.1);
  return width <= monitor.workArea.size.width / scale && height <= monitor.workArea.size.height / scale;
}

// Answers whether the window was refitted.
export async function refitWindow(size = { width: window.outerWidth, height: window.outerHeight }): Promise<boolean> {
  if ((await currentWindow.isMaximized()) || (await currentWindow.isFullscreen())) return false;
  const monitor = await currentWindow.currentMonitor();
  if (!monitor || fits(monitor, size.width, size.height)) return false;
  const min = minimumSize({ width: monitor.workArea.size.width, height: monitor.workArea.size.height, scaleFactor: monitor.scaleFactor });
  await currentWindow.setMinSize(min.width, min.height);
  const place = fittedPlacement(monitor);
  await currentWindow.setSize(place.width, place.height);
  await currentWindow.setPosition(place.x, place.y);
  return true;
}

// The monitor's new geometry reaches the window a moment after the mode
// changed: looked at a few times.
export function refitSoon(delays: readonly number[] = [200, 800, 2000]): void {
  for (const ms of delays) setTimeout(() => void refitWindow().catch(() => false), ms);
}
