// Stand-ins for the typed client in unit tests: a fake answers any command
// and takes any event, so it is cast to the client's shape once, here.
import type { Call, Listen } from "../src/client";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const asCall = (fake: (command: string, args?: any) => Promise<unknown>): Call => fake as unknown as Call;

export const asListen = (fake: (event: string, handler: (payload: unknown) => void) => Promise<() => Promise<void>>): Listen =>
  fake as unknown as Listen;

// Web storage as the webview keeps it, for tests that stub localStorage.
export function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() { return items.size; },
    clear: () => items.clear(),
    getItem: (k) => items.get(k) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (k) => void items.delete(k),
    setItem: (k, v) => void items.set(k, String(v)),
  };
}
