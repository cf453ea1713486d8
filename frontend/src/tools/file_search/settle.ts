// After the bar changes between pill and bar it waits for the native morph to
// end ("file-search-settled" with the applied generation). When that event
// does not come, it boots again 450 ms later, at most three times, so a lost
// event cannot leave the bar drawn in the wrong shape.
export const MORPH_MS = 320;
export const REBOOT_MS = 450;
export const REBOOTS = 3;

export class SettleWatch {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = -1;
  private boots = 0;

  constructor(private readonly boot: () => void) {}

  get waiting(): boolean {
    return this.timer !== null;
  }

  start(generation: number): void {
    this.stop();
    this.generation = generation;
    this.boots = 0;
    this.arm();
  }

  // True when this ends the running wait.
  settled(generation: unknown): boolean {
    if (this.timer === null || generation !== this.generation) return false;
    this.stop();
    return true;
  }

  // A newer generation was applied while waiting.
  follow(generation: number): void {
    if (this.timer !== null) this.generation = generation;
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      this.boots++;
      this.boot();
      if (this.boots < REBOOTS) this.arm();
    }, REBOOT_MS);
  }
}
