// The windows follow the native side's generation counter: a state older
// than the last one applied is dropped, whether it came as an event or as
// the answer to a request sent earlier.
import type { FileSearchState } from "./protocol";

export class GenerationGate {
  private last = -1;

  get applied(): number {
    return this.last;
  }

  // True when the state is to be applied; it then becomes the last one.
  accept(state: unknown): state is FileSearchState {
    if (!state || typeof state !== "object") return false;
    const generation = (state as { generation?: unknown }).generation;
    if (typeof generation !== "number" || !Number.isFinite(generation)) return false;
    if (generation < this.last) return false;
    this.last = generation;
    return true;
  }
}
