// Events from the native side and from other windows. Every listener is
// removed when the page unloads, so the native side sees the matching
// unlisten calls.
import { bridge } from "./bridge";
import { invoke } from "./invoke";

export type Unlisten = () => Promise<void>;

const active = new Set<Unlisten>();
let unloadHooked = false;

function hookUnload(): void {
  if (unloadHooked || typeof window === "undefined") return;
  unloadHooked = true;
  window.addEventListener("pagehide", () => {
    for (const stop of [...active]) void stop();
  });
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const ipc = bridge();
  if (!ipc) return async () => {};
  hookUnload();
  const stopNative = await ipc.listen(event, (message) => handler(message.payload as T));
  let stopped = false;
  const stop: Unlisten = async () => {
    if (stopped) return;
    stopped = true;
    active.delete(stop);
    await stopNative().catch(() => {});
  };
  active.add(stop);
  return stop;
}

// Several listeners as one: resolves once all are registered.
export async function listenAll(entries: [string, (payload: never) => void][]): Promise<Unlisten> {
  const stops = await Promise.all(entries.map(([event, handler]) => listen(event, handler as (p: unknown) => void)));
  return async () => {
    await Promise.all(stops.map((s) => s()));
  };
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", payload === undefined ? { target, event } : { target, event, payload });
}

// The shell's window events of the page's own window.
export const WINDOW_RESIZED = "window:resized" as const;
export const WINDOW_SCALE_CHANGED = "window:scale-changed" as const;
export const WINDOW_FOCUS = "window:focus" as const;
// Files dragged over the window: `type` and the files' `paths`.
export const WINDOW_DRAG_DROP = "window:drag-drop" as const;
