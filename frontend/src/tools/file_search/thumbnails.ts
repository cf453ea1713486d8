// Previews of the shown rows: two requests at a time, the last 64 kept, each
// given 4500 ms in all. While both native permits are taken ("busy") a
// request waits 100, 200, 400, then 800 ms before it asks again.
import { errorText } from "../../client";

export const THUMBNAILS_IN_FLIGHT = 2;
export const THUMBNAILS_CACHED = 64;
export const THUMBNAIL_BUDGET_MS = 4500;
export const THUMBNAIL_IMAGE_MAX = 100000;
const PNG_PREFIX = "data:image/png;base64,";

export function busyDelay(attempt: number): number {
  return Math.min(800, 100 * 2 ** attempt);
}

// Only a PNG data URL of bounded length is put into the page.
export function showableThumbnail(reply: unknown): string | null {
  if (!reply || typeof reply !== "object") return null;
  const image = (reply as { image?: unknown }).image;
  if (typeof image !== "string" || image.length > THUMBNAIL_IMAGE_MAX || !image.startsWith(PNG_PREFIX)) return null;
  return /^[A-Za-z0-9+/]+={0,2}$/.test(image.slice(PNG_PREFIX.length)) ? image : null;
}

function withinBudget<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("thumbnail budget spent")), Math.max(0, ms));
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

export type ThumbnailFetch = (id: string, ticket: string) => Promise<unknown>;

interface Waiting {
  key: string;
  id: string;
  ticket: string;
}

export class ThumbnailQueue {
  private readonly cache = new Map<string, string | null>();
  private readonly waiting: Waiting[] = [];
  private readonly queued = new Set<string>();
  private running = 0;
  private epoch = 0;

  constructor(
    private readonly fetch: ThumbnailFetch,
    private readonly shown: (id: string, image: string | null) => void,
    private readonly now: () => number = Date.now,
  ) {}

  // The cached answer: a data URL, null for "no preview", undefined when not asked yet.
  get(id: string, ticket: string): string | null | undefined {
    return this.cache.get(`${ticket}\n${id}`);
  }

  request(id: string, ticket: string): void {
    const key = `${ticket}\n${id}`;
    if (this.cache.has(key) || this.queued.has(key)) return;
    this.queued.add(key);
    this.waiting.push({ key, id, ticket });
    this.pump();
  }

  // A new result set: nothing asked for the old one is shown any more.
  reset(): void {
    this.epoch++;
    this.waiting.length = 0;
    this.queued.clear();
    this.cache.clear();
  }

  get inFlight(): number {
    return this.running;
  }

  private pump(): void {
    while (this.running < THUMBNAILS_IN_FLIGHT && this.waiting.length) {
      const next = this.waiting.shift()!;
      this.running++;
      void this.run(next, this.epoch).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  private async run(item: Waiting, epoch: number): Promise<void> {
    const deadline = this.now() + THUMBNAIL_BUDGET_MS;
    let image: string | null = null;
    for (let attempt = 0; ; attempt++) {
      try {
        image = showableThumbnail(await withinBudget(this.fetch(item.id, item.ticket), deadline - this.now()));
        break;
      } catch (error) {
        const delay = busyDelay(attempt);
        if (!errorText(error).includes("file-search:busy") || this.now() + delay > deadline || epoch !== this.epoch) break;
        await new Promise((resolve) => setTimeout(resolve, delay));
        if (epoch !== this.epoch) return;
      }
    }
    if (epoch !== this.epoch) return;
    this.queued.delete(item.key);
    this.remember(item.key, image);
    this.shown(item.id, image);
  }

  private remember(key: string, image: string | null): void {
    this.cache.delete(key);
    this.cache.set(key, image);
    while (this.cache.size > THUMBNAILS_CACHED) this.cache.delete(this.cache.keys().next().value!);
  }
}
