// The start of every search window: listeners first, then "boot", the
// answer applied as a state, then "ready". Later states, from events or
// from the answers of the page's own requests, pass the same generation gate.
import { listenAll, type ListenEntry } from "../../client";
import { GenerationGate } from "../../tools/file_search/generation";
import { EVENTS, fileSearch, type FileSearchState } from "../../tools/file_search/protocol";
import { applySearchContext } from "./context";

export type StateHandler = (state: FileSearchState) => void;

export class SearchPage {
  private readonly gate = new GenerationGate();
  private handler: StateHandler = () => {};

  onState(handler: StateHandler): void {
    this.handler = handler;
  }

  // Applies a state unless an older one than the last applied.
  apply(state: unknown): void {
    if (!this.gate.accept(state)) return;
    applySearchContext(state.context);
    this.handler(state);
  }

  get generation(): number {
    return this.gate.applied;
  }

  // Sends an action whose answer is a state object, and applies it.
  async act(action: string, args: Record<string, unknown> = {}): Promise<void> {
    this.apply(await fileSearch(action, args));
  }

  async start(extra: ListenEntry[]): Promise<void> {
    await listenAll([[EVENTS.state, (s: unknown) => this.apply(s)], ...extra]);
    await this.act("boot");
    await this.act("ready");
  }

  async reboot(): Promise<void> {
    await this.act("boot").catch(() => {});
  }
}
