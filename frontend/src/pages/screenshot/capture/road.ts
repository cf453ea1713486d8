// The capture role's boot road: boot, editor code, the desktop picture with
// its checks, the editor on screen, then "ready" with the timing. Every step
// is bounded; a newer boot makes the older one's steps fail as expired; any
// other failure cancels the session the road knows.
import type { ScreenshotRequest } from "../request";
import { checkDecodedSize, checkImageBytes, CaptureImageError, INVALID_IMAGE, readBounds, type Bounds } from "./image_checks";

export const STEP_LIMIT_MS = 8000;
export const WARM_LIMIT_MS = 1500;
export const STEP_FAILED = "screenshot:window-failed";
export const EXPIRED = "screenshot:expired";
// One transparent pixel, for warming the decoder before the first capture.
export const ONE_PIXEL_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Desktop {
  bounds: Bounds;
  windows: Rect[];
}

export interface Picture {
  width: number;
  height: number;
  source: CanvasImageSource;
}

export interface Capture {
  session: number;
  desktop: Desktop;
  picture: Picture;
}

export interface CaptureDeps {
  request<T>(request: ScreenshotRequest): Promise<T>;
  // The `quick_screenshot_image` answer of a session.
  fetchImage(session: number): Promise<unknown>;
  decode(source: Blob | string): Promise<Picture>;
  loadEditor(): Promise<unknown>;
  // Puts the editor with this capture on screen.
  present(capture: Capture): Promise<void>;
  applyContext(context: unknown): void;
  now(): number;
  setTimer(ms: number, run: () => void): unknown;
  clearTimer(timer: unknown): void;
}

export type Outcome = { kind: "prepared" } | { kind: "ready"; capture: Capture; timing: Timing } | { kind: "failed"; error: string };

export interface Timing {
  boot: number;
  module: number;
  editor: number;
  ready: number;
}

class StepError extends Error {}

export function readDesktop(value: unknown): Desktop | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const bounds = readBounds(v.bounds);
  if (!bounds) return null;
  const windows = Array.isArray(v.windows) ? v.windows.map(readBounds).filter((w): w is Bounds => w !== null) : [];
  return { bounds, windows };
}

export class CaptureRoad {
  private generation = 0;

  constructor(private readonly deps: CaptureDeps) {}

  // Fails the work with `code` after `ms`.
  private bounded<T>(work: Promise<T>, ms = STEP_LIMIT_MS, code = STEP_FAILED): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = this.deps.setTimer(ms, () => reject(new StepError(code)));
      work.then(
        (value) => {
          this.deps.clearTimer(timer);
          resolve(value);
        },
        (error) => {
          this.deps.clearTimer(timer);
          reject(error);
        },
      );
    });
  }

  // Ends an older road at its next step.
  private current(generation: number): void {
    if (generation !== this.generation) throw new StepError(EXPIRED);
  }

  // Drops whatever road is running (the session ended).
  abandon(): void {
    this.generation += 1;
  }

  async boot(): Promise<Outcome> {
    const generation = ++this.generation;
    const start = this.deps.now();
    const since = () => Math.round(this.deps.now() - start);
    let session: number | null = null;
    const step = async <T>(work: () => Promise<T>): Promise<T> => {
      const value = await this.bounded(work());
      this.current(generation);
      return value;
    };
    try {
      const reply = await step(() => this.deps.request<Record<string, unknown>>({ action: "boot", binary: true }));
      const boot = since();
      this.deps.applyContext(reply?.context);
      if (reply?.prepared === true && reply.session === undefined) {
        await step(() => this.deps.loadEditor());
        await this.warm();
        this.current(generation);
        await step(() => this.deps.request({ action: "prepared" }));
        return { kind: "prepared" };
      }
      if (typeof reply?.session !== "number" || !Number.isInteger(reply.session) || reply.session < 0) {
        throw new StepError(EXPIRED);
      }
      session = reply.session;
      const desktop = readDesktop(reply.desktop);
      if (!desktop) throw new CaptureImageError();
      await step(() => this.deps.loadEditor());
      const module = since();
      const picture = await step(async () => {
        if (typeof reply.image === "string") return this.deps.decode(reply.image);
        const bytes = checkImageBytes(await this.deps.fetchImage(session!));
        return this.deps.decode(new Blob([bytes as BlobPart], { type: "image/png" }));
      });
      checkDecodedSize(picture.width, picture.height, desktop.bounds);
      const capture = { session, desktop, picture };
      await step(() => this.deps.present(capture));
      const editor = since();
      const timing = { boot, module, editor, ready: since() };
      await step(() => this.deps.request({ action: "ready", session, timing }));
      return { kind: "ready", capture, timing };
    } catch (error) {
      const text = error instanceof StepError ? error.message : error instanceof CaptureImageError ? INVALID_IMAGE : errorOf(error);
      if (session !== null && text !== EXPIRED) {
        this.deps.request({ action: "cancel", session }).catch(() => {});
      }
      return { kind: "failed", error: text };
    }
  }

  // The decoder's first use is slow; a failed or slow warm-up is no failure.
  private async warm(): Promise<void> {
    try {
      await this.bounded(this.deps.decode(ONE_PIXEL_PNG), WARM_LIMIT_MS);
    } catch {
      // Warming is best effort.
    }
  }
}

function errorOf(error: unknown): string {
  if (error instanceof Error) return (error as { text?: string }).text ?? error.message;
  return String(error);
}
