// The main window's frame: decorations off, corner radius and shadow after
// every resize, scale change or focus, the minimum size from the monitor,
// the resizable flag, and the title bar's window actions.
import { currentWindow, errorText, call, listen, WINDOW_FOCUS, WINDOW_RESIZED, WINDOW_SCALE_CHANGED } from "../../client";
import { cornerRadius, DEFAULT_CORNER, minimumSize, WindowActions, type CornerSetting } from "../../shared/frame";
import { tr } from "../../shared/i18n/i18n";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import { showToast } from "../../shared/toast";
import { valueStore } from "../../shared/store";

export const REFRESH_DELAY_MS = 120;

export const maximizedStore = valueStore(false);

let lastSent: { radius: number; shadow: boolean } | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
const actions = new WindowActions();

export function cornerSetting(): CornerSetting {
  const v = readStored<Partial<CornerSetting>>(STORAGE_KEYS.cornerMode, DEFAULT_CORNER);
  const mode = ["none", "small", "large", "custom"].includes(v.mode as string) ? (v.mode as CornerSetting["mode"]) : "large";
  return { mode, custom: typeof v.custom === "number" ? v.custom : null };
}

export function resizableSetting(): boolean {
  return readStored<boolean>(STORAGE_KEYS.resizable, false) === true;
}

export async function refreshFrame(): Promise<void> {
  const [isMax, isFull, decorated] = await Promise.all([
    currentWindow.isMaximized(),
    currentWindow.isFullscreen(),
    currentWindow.isDecorated(),
  ]);
  if (decorated) {
    await currentWindow.setDecorations(false);
    await currentWindow.setShadow(false);
  }
  const maximized = isMax || isFull;
  maximizedStore.set(maximized);
  document.documentElement.dataset.maximized = maximized ? "1" : "0";
  const radius = maximized ? 0 : cornerRadius(cornerSetting());
  document.documentElement.style.setProperty("--pv-window-radius", `${radius}px`);
  const pair = { radius: cornerRadius(cornerSetting()), shadow: !maximized };
  if (!lastSent || lastSent.radius !== pair.radius || lastSent.shadow !== pair.shadow) {
    await call("set_window_corner_radius", pair);
    lastSent = pair;
  }
}

function scheduleRefresh(): void {
  clearTimeout(timer);
  timer = setTimeout(() => {
    refreshFrame().catch((error) => console.warn("frame refresh failed:", errorText(error)));
  }, REFRESH_DELAY_MS);
}

export async function applySize(): Promise<void> {
  let area = null;
  try {
    const monitor = await currentWindow.currentMonitor();
    if (monitor) area = { width: monitor.workArea.size.width, height: monitor.workArea.size.height, scaleFactor: monitor.scaleFactor };
  } catch {
    area = null;
  }
  const min = minimumSize(area);
  await currentWindow.setMinSize(min.width, min.height);
  await currentWindow.setMaxSize(null);
  await applyResizable(resizableSetting());
}

export async function applyResizable(value: boolean): Promise<void> {
  if (!value && (await currentWindow.isMaximized())) await currentWindow.unmaximize();
  await currentWindow.setResizable(value);
  const actual = await currentWindow.isResizable();
  if (actual !== value) throw new Error("resizable flag not applied");
}

export async function setResizable(value: boolean): Promise<void> {
  writeStored(STORAGE_KEYS.resizable, value);
  await applyResizable(value);
  scheduleRefresh();
}

export function setCornerSetting(setting: CornerSetting): void {
  writeStored(STORAGE_KEYS.cornerMode, setting);
  scheduleRefresh();
}

export function windowAction(name: "minimize" | "toggle-maximize" | "close"): void {
  const run =
    name === "minimize"
      ? () => currentWindow.minimize()
      : name === "toggle-maximize"
        ? () => currentWindow.toggleMaximize()
        : () => call("hide_main_window");
  actions.run(name, run).catch(() => showToast(tr("frame.actionFailed"), "error"));
}

export function startDragging(event: PointerEvent): void {
  if (event.button !== 0) return;
  if ((event.target as Element).closest("button, input, select, textarea, a, [data-no-drag]")) return;
  currentWindow.startDragging().catch(() => {});
}

export function startFrame(): void {
  void listen(WINDOW_RESIZED, scheduleRefresh);
  void listen(WINDOW_SCALE_CHANGED, () => {
    scheduleRefresh();
    applySize().catch(() => {});
  });
  void listen(WINDOW_FOCUS, (focused) => {
    if (focused === true) scheduleRefresh();
  });
  refreshFrame().catch((error) => console.warn("frame refresh failed:", errorText(error)));
  applySize().catch((error) => {
    console.warn("window size setup failed:", errorText(error));
    showToast(tr("frame.resizableFailed"), "error");
  });
}
