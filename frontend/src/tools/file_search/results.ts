// One result list as the result card and the main window's search tool show
// it: the first page of a query, further pages by cursor, background
// refreshes that keep the rows until the answer replaces them, and the
// "status"/"query-check" round that notices a changed index.
import { errorCode, errorText } from "../../client";
import type { CheckReply, Cursor, IndexStatus, Row, SearchQuery, SearchReply, Send, StatusReply } from "./protocol";

export const PAGE_ROWS = 50;
export const REFRESH_MAX_ROWS = 10000;
export const STATUS_INTERVAL_MS = 1500;

export interface ResultView {
  query: SearchQuery | null;
  rows: Row[];
  total: number;
  extensions: string[];
  ticket: string | null;
  more: boolean;
  loading: boolean;
  refreshing: boolean;
  pending: boolean;
  index: IndexStatus | null;
  error: string | null;
}

const EMPTY: ResultView = {
  query: null, rows: [], total: 0, extensions: [], ticket: null, more: false,
  loading: false, refreshing: false, pending: false, index: null, error: null,
};

// A refresh asks again for as many rows as are shown, within the native bounds.
export function refreshLimit(shown: number): number {
  return Math.min(REFRESH_MAX_ROWS, Math.max(PAGE_ROWS, shown));
}

export class ResultList {
  private view: ResultView = { ...EMPTY };
  private cursor: Cursor | null = null;
  private generation: number | null = null;
  private serial = 0;
  private checking = false;

  constructor(
    private readonly send: Send,
    private readonly changed: (view: ResultView) => void,
    private readonly newResultSet: () => void = () => {},
  ) {}

  get current(): ResultView {
    return this.view;
  }

  // A new query: the list starts again from its first page.
  async search(query: SearchQuery): Promise<void> {
    const serial = ++this.serial;
    this.cursor = null;
    this.update({ query, loading: true, pending: false, error: null, more: false });
    // An empty query is still sent: its answer lists the extensions for the filter.
    await this.ask(serial, { query }, "first");
  }

  async more(): Promise<void> {
    if (!this.cursor || !this.view.query || this.view.loading) return;
    const serial = ++this.serial;
    this.update({ loading: true });
    await this.ask(serial, { query: this.view.query, cursor: this.cursor }, "more");
  }

  // Asks again for the shown query while the old rows stay on screen.
  async refresh(): Promise<void> {
    if (!this.view.query) return;
    const serial = ++this.serial;
    this.update({ refreshing: true });
    await this.ask(serial, { query: this.view.query, limit: refreshLimit(this.view.rows.length) }, "refresh");
  }

  // The bar's text is changing: the shown rows no longer match.
  markPending(): void {
    this.serial++;
    this.update({ pending: true, loading: false, refreshing: false });
  }

  reset(): void {
    this.serial++;
    this.cursor = null;
    this.generation = null;
    this.newResultSet();
    this.view = { ...EMPTY, index: this.view.index };
    this.changed(this.view);
  }

  // One round of the card's periodic "status"; a moved index generation
  // makes it check whether the shown result is still current.
  async poll(): Promise<void> {
    let status: StatusReply;
    try {
      status = await this.send<StatusReply>("status");
    } catch {
      return;
    }
    this.applyIndex(status.index);
    const moved = status.index?.generation !== undefined && status.index.generation !== this.generation;
    if (moved && this.view.ticket) await this.check();
  }

  async check(): Promise<void> {
    const ticket = this.view.ticket;
    if (!ticket || this.checking) return;
    this.checking = true;
    try {
      const reply = await this.send<CheckReply>("query-check", { ticket });
      if (ticket !== this.view.ticket) return;
      this.update({ extensions: reply.extensions ?? this.view.extensions });
      if (reply.changed) await this.refresh();
      else this.generation = reply.generation;
    } catch (error) {
      if (ticket === this.view.ticket) await this.failed(error);
    } finally {
      this.checking = false;
    }
  }

  applyIndex(index: IndexStatus | null | undefined): void {
    if (index !== undefined) this.update({ index });
  }

  private async ask(serial: number, args: Record<string, unknown>, kind: "first" | "more" | "refresh"): Promise<void> {
    let reply: SearchReply;
    try {
      reply = await this.send<SearchReply>("search", args);
    } catch (error) {
      if (serial !== this.serial) return;
      this.update({ loading: false, refreshing: false });
      await this.failed(error, kind);
      return;
    }
    if (serial !== this.serial) return;
    const restart = kind !== "more" || reply.replace || reply.ticket !== this.view.ticket;
    if (restart) this.newResultSet();
    const rows = restart ? reply.result.rows : [...this.view.rows, ...reply.result.rows];
    this.cursor = reply.cursor ?? null;
    this.generation = reply.generation;
    this.update({
      query: reply.query ?? this.view.query,
      rows,
      total: reply.result.total,
      extensions: reply.result.extensions ?? [],
      ticket: reply.ticket,
      more: this.cursor !== null,
      loading: false,
      refreshing: false,
      pending: false,
      index: reply.index ?? this.view.index,
      error: null,
    });
  }

  private async failed(error: unknown, kind?: "first" | "more" | "refresh"): Promise<void> {
    const { area, code } = errorCode(error);
    if (area === "file-search:" && code === "stale-query") {
      // A result set that changed under the list is asked for again, once.
      if (kind !== "refresh") await this.refresh();
      return;
    }
    if (area === "file-search:" && code === "cancelled") {
      this.clearRows();
      return;
    }
    this.update({ error: errorText(error) });
  }

  private clearRows(): void {
    this.cursor = null;
    this.generation = null;
    this.newResultSet();
    this.update({ rows: [], total: 0, ticket: null, more: false, error: null, pending: false });
  }

  private update(patch: Partial<ResultView>): void {
    this.view = { ...this.view, ...patch };
    this.changed(this.view);
  }
}
