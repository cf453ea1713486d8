// How every screenshot role starts: its listeners first, then the boot
// request, so that no event sent after the answer is missed.
import { listen, type EventName, type Unlisten } from "../../client";
import { applyContext } from "./context";
import { bootRequest, roleEvents, type ScreenshotRole } from "./roles";
import { screenshotRequest, type ScreenshotRequest } from "./request";

export const CONTEXT_CHANGED = "screenshot-context-changed" as const;

export interface BootDeps {
  listen(event: EventName, handler: (payload: unknown) => void): Promise<Unlisten>;
  request<T>(request: ScreenshotRequest): Promise<T>;
}

export type RoleHandlers = Partial<Record<string, (payload: unknown) => void>>;

// Subscribes the role's events and the context change to `handlers`; resolves
// once every listener is registered.
export async function subscribeRole(role: ScreenshotRole, deps: BootDeps, handlers: RoleHandlers): Promise<Unlisten> {
  const events = [CONTEXT_CHANGED, ...roleEvents(role)];
  const stops = await Promise.all(events.map((event) => deps.listen(event, (payload) => handlers[event]?.(payload))));
  return async () => {
    await Promise.all(stops.map((s) => s()));
  };
}

export function bootRole<T>(role: ScreenshotRole, deps: BootDeps): Promise<T> {
  return deps.request<T>(bootRequest(role));
}

// The context of a boot or metadata answer.
export function contextOf(reply: unknown): unknown {
  return reply && typeof reply === "object" ? (reply as { context?: unknown }).context : undefined;
}

export const pageDeps: BootDeps = {
  listen: (event, handler) => listen(event, handler),
  request: (request) => screenshotRequest(request),
};

// The page's context again, after "screenshot-context-changed".
export async function refreshContext(): Promise<void> {
  try {
    applyContext(contextOf(await pageDeps.request({ action: "metadata" })));
  } catch {
    // The next change brings it again.
  }
}

// A role's start in a page: listeners first (a context change re-reads the
// context unless the role says otherwise), then `boot`. Answers the stop.
export function startRole(role: ScreenshotRole, handlers: RoleHandlers, boot: () => unknown): () => void {
  let stop: Unlisten | null = null;
  let gone = false;
  void subscribeRole(role, pageDeps, { [CONTEXT_CHANGED]: () => void refreshContext(), ...handlers }).then((s) => {
    if (gone) return void s();
    stop = s;
    void boot();
  });
  return () => {
    gone = true;
    void stop?.();
  };
}
