// The native bridge that the desktop shell installs in every page before the
// page's own scripts run. Without it the page runs in browser mode and sends
// nothing.

export interface BridgeMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface Bridge {
  invoke(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (message: BridgeMessage) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __PLOVARIX_IPC__?: Bridge;
  }
}

export function bridge(): Bridge | null {
  const ipc = typeof window === "undefined" ? undefined : window.__PLOVARIX_IPC__;
  if (!ipc || typeof ipc.invoke !== "function" || typeof ipc.listen !== "function") return null;
  return ipc;
}

export function isDesktop(): boolean {
  return bridge() !== null;
}
