// The main window's own frame: the corner radius and minimum size formulas,
// and window actions that run one at a time.
export type CornerMode = "none" | "small" | "large" | "custom";

export interface CornerSetting {
  mode: CornerMode;
  custom?: number | null;
}

export const DEFAULT_CORNER: CornerSetting = { mode: "large", custom: null };

export function cornerRadius(setting: CornerSetting | null | undefined): number {
  switch (setting?.mode) {
    case "none":
      return 0;
    case "small":
      return 10;
    case "custom": {
      const v = setting.custom;
      if (typeof v !== "number" || !Number.isFinite(v)) return 10;
      return Math.min(32, Math.max(0, Math.round(v)));
    }
    default:
      return 18;
  }
}

export interface WorkArea {
  width: number;  // physical pixels
  height: number;
  scaleFactor: number;
}

// Logical pixels; 720 by 480 when the monitor cannot be read.
export function minimumSize(area: WorkArea | null): { width: number; height: number } {
  if (!area || !(area.scaleFactor > 0) || !(area.width > 0) || !(area.height > 0)) return { width: 720, height: 480 };
  const width = Math.max(480, Math.min(720, area.width / area.scaleFactor - 32));
  const height = Math.max(360, Math.min(480, area.height / area.scaleFactor - 32));
  return { width: Math.floor(width), height: Math.floor(height) };
}

export const WINDOW_ACTION_TIMEOUT_MS = 4000;

export class WindowActionTimeout extends Error {
  constructor() {
    super("window action timed out");
  }
}

// One window action at a time; a repeated request of the running action joins
// it, another waits for it. An action that takes longer than the limit is
// given up (its promise rejects with WindowActionTimeout).
export class WindowActions {
  private inflight = new Map<string, Promise<void>>();
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly timeoutMs = WINDOW_ACTION_TIMEOUT_MS) {}

  run(name: string, action: () => Promise<unknown>): Promise<void> {
    const joined = this.inflight.get(name);
    if (joined) return joined;
    const done = this.tail.catch(() => {}).then(() => this.execute(action));
    this.tail = done;
    this.inflight.set(name, done);
    const forget = () => {
      if (this.inflight.get(name) === done) this.inflight.delete(name);
    };
    done.then(forget, forget);
    return done;
  }

  private execute(action: () => Promise<unknown>): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new WindowActionTimeout()), this.timeoutMs);
    });
    return Promise.race([Promise.resolve().then(action), limit])
      .then(() => undefined)
      .finally(() => clearTimeout(timer));
  }
}
