// The Word page's batches, kept outside the page: leaving the tool and
// coming back shows the running batch, and every document's end (done,
// failed, cancelled) stays on the page until the next batch starts.
import { errorText } from "../../client";
import { valueStore } from "../../shared/store";
import { applyWordAnswer, applyWordProgress, type WordFileState } from "./word_request";
import type { ConvertWordToPdfResult } from "../../client";

// "waiting": in the queue, or its documents still being read; "starting":
// its documents are handed over and none has ended yet, so the office
// program is starting or busy with the first one; "converting": at least
// one has ended.
export type WordStage = "idle" | "waiting" | "starting" | "converting" | "finished";

export interface WordRunView {
  stage: WordStage;
  states: WordFileState[];
  // Documents with their end known, of `states.length`.
  ended: number;
  percent: number;
  // The batch as a whole failed: the native text, shown as a sentence.
  error: string;
  // When the documents were handed over (ms), for the page's elapsed time.
  since: number;
  // Batches not finished yet, the newest one's included (an older one may
  // still run while the newest waits in the queue).
  active: number;
}

const IDLE: WordRunView = { stage: "idle", states: [], ended: 0, percent: 0, error: "", since: 0, active: 0 };

const FINAL = new Set(["success", "failed", "cancelled"]);

function endedCount(states: readonly WordFileState[]): number {
  return states.filter((s) => FINAL.has(s.status)).length;
}

// The share of the batch behind it: ended documents count whole.
export function batchPercent(states: readonly WordFileState[]): number {
  if (states.length === 0) return 0;
  return Math.min(99, (endedCount(states) / states.length) * 100);
}

// A batch that failed as a whole ends every document not yet ended with
// that failure, so no row is left "waiting".
export function failUnended(states: readonly WordFileState[], error: string): WordFileState[] {
  return states.map((s) => (FINAL.has(s.status) ? s : { ...s, status: "failed", error }));
}

export type WordSubmit = (args: Record<string, unknown>, onProgress: (payload: unknown) => void) => Promise<unknown>;

export class WordRuns {
  readonly view = valueStore<WordRunView>(IDLE);
  private latest = 0;

  // One batch: `prepare` makes its arguments (a failure there fails the
  // batch too), `submit` runs them. Answers whether the command answered
  // (its documents may still have failed one by one) and is still the
  // newest batch.
  async start(paths: readonly string[], names: readonly string[], prepare: () => Promise<Record<string, unknown>>, submit: WordSubmit, now: () => number = Date.now): Promise<boolean> {
    const run = ++this.latest;
    const mine = () => run === this.latest;
    const update = (change: Partial<WordRunView>) => {
      if (mine()) this.view.set({ ...this.view.get(), ...change });
    };
    const active = this.view.get().active + 1;
    this.view.set({ stage: "waiting", states: paths.map((inputPath, i) => ({ inputPath, name: names[i], status: "waiting" })), ended: 0, percent: 0, error: "", since: now(), active });
    try {
      const args = await prepare();
      const answer = (await submit(args, (payload) => {
        if (!mine()) return;
        const before = this.view.get();
        const states = applyWordProgress(before.states, payload);
        const ended = endedCount(states);
        const stage = ended > 0 ? "converting" : "starting";
        update({ states, ended, percent: batchPercent(states), stage, since: before.stage === "waiting" ? now() : before.since });
      })) as ConvertWordToPdfResult;
      const states = applyWordAnswer(this.view.get().states, answer);
      update({ states, ended: endedCount(states), percent: 100, stage: "finished" });
      return mine();
    } catch (e) {
      const error = errorText(e);
      const states = failUnended(this.view.get().states, error);
      update({ states, ended: endedCount(states), stage: "finished", error });
      return false;
    } finally {
      this.view.set({ ...this.view.get(), active: this.view.get().active - 1 });
    }
  }

  // A new file chosen: the last batch's error no longer applies.
  clearError(): void {
    if (this.view.get().error) this.view.set({ ...this.view.get(), error: "" });
  }
}

export const wordRuns = new WordRuns();
