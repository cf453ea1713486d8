// The bar's query field: a pause of 110 ms sends the text, a cleared field
// sends at once, and an input-method composition only tells the native side
// that the shown result no longer matches until the composition ends.
import { QUERY_MAX_CHARS } from "./protocol";

export const QUERY_DELAY_MS = 110;

export interface QueryInputSink {
  query(text: string): void;
  invalidate(): void;
}

export class QueryInput {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private composing = false;
  private sent: string | null = null;

  constructor(private readonly sink: QueryInputSink) {}

  input(raw: string): void {
    if (this.composing) return;
    const text = raw.slice(0, QUERY_MAX_CHARS);
    this.cancel();
    if (text === "") {
      this.send(text);
      return;
    }
    this.timer = setTimeout(() => this.send(text), QUERY_DELAY_MS);
  }

  compositionStart(): void {
    this.cancel();
    if (!this.composing) this.sink.invalidate();
    this.composing = true;
    this.sent = null;
  }

  compositionEnd(raw: string): void {
    this.composing = false;
    this.input(raw);
  }

  // The field was filled from outside (the shared query); no echo.
  adopt(text: string): void {
    this.cancel();
    this.sent = text;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private send(text: string): void {
    this.timer = null;
    if (text === this.sent) return;
    this.sent = text;
    this.sink.query(text);
  }
}
