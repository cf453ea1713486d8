// The CPU page's live line: one live-stats call 5000 ms after the previous
// answer (never two at once), skipped while the window is hidden, until
// stopped.
export const LIVE_EVERY_MS = 5000;

export interface PollTimers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
  hidden: () => boolean;
}

const browserTimers: PollTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  hidden: () => typeof document !== "undefined" && document.hidden,
};

export function pollLive<T>(fetch: () => Promise<T>, apply: (live: T) => void,
                         timers: PollTimers = browserTimers): () => void {
  let stopped = false;
  let handle: unknown;
  const tick = async () => {
    if (stopped) return;
    if (!timers.hidden()) {
      try {
        const live = await fetch();
        if (!stopped) apply(live);
      } catch {
        // A failed sample leaves the last one shown; the next may answer.
      }
    }
    if (!stopped) handle = timers.set(tick, LIVE_EVERY_MS);
  };
  handle = timers.set(tick, LIVE_EVERY_MS);
  return () => {
    stopped = true;
    timers.clear(handle);
  };
}
