// The history menu: its items for an entry or for the panel, and the token
// every answer carries. A newer menu replaces the token; an answer that
// finds the menu gone ("expired") is dropped quietly.
import { errorText } from "../../../client";

export interface MenuRecord {
  token: number;
  entryId: number | null;
  kind: string;
  expanded: boolean;
  recording: boolean;
}

export const PANEL_ITEMS = ["toggle", "main", "open", "monitor", "hide", "close"] as const;

export function readMenu(value: unknown): MenuRecord | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.token !== "number" || !Number.isInteger(v.token) || v.token < 1) return null;
  const entryId = typeof v.entryId === "number" && Number.isInteger(v.entryId) && v.entryId >= 1 ? v.entryId : null;
  return {
    token: v.token,
    entryId,
    kind: typeof v.kind === "string" ? v.kind : "",
    expanded: v.expanded === true,
    recording: v.recording === true,
  };
}

export type EntryItem = "view" | "copy" | "phrase-edit" | "note" | "phrase-add" | "delete";
export type MenuItem = EntryItem | (typeof PANEL_ITEMS)[number];

export function menuItems(menu: MenuRecord): MenuItem[] {
  if (menu.entryId === null) return [...PANEL_ITEMS];
  const items: EntryItem[] = ["view", "copy", menu.kind === "phrase" ? "phrase-edit" : "note"];
  if (menu.kind === "text") items.push("phrase-add");
  items.push("delete");
  return items;
}

type Send = (request: { action: string } & Record<string, unknown>) => Promise<unknown>;

export class MenuTokens {
  private readied = 0;
  current: MenuRecord | null = null;

  constructor(private readonly send: Send) {}

  // A boot answer: a new token is announced once with "menu-ready".
  async opened(menu: MenuRecord | null): Promise<void> {
    this.current = menu;
    if (!menu || menu.token === this.readied) return;
    this.readied = menu.token;
    await this.quietly({ action: "menu-ready", token: menu.token });
  }

  async select(item: string): Promise<void> {
    const menu = this.current;
    if (!menu) return;
    this.current = null;
    await this.quietly({ action: "menu-select", token: menu.token, selected: item });
  }

  async dismiss(focusParent: boolean): Promise<void> {
    const menu = this.current;
    if (!menu) return;
    this.current = null;
    await this.quietly({ action: "menu-dismiss", token: menu.token, focusParent });
  }

  private async quietly(request: { action: string } & Record<string, unknown>): Promise<void> {
    try {
      await this.send(request);
    } catch (error) {
      if (!errorText(error).includes("expired")) throw error;
    }
  }
}

// The panel's side of its menu: the menu window is made ready while the
// pointer is over the panel, before the first right click needs it; a menu
// the panel opened is closed (without taking the focus back) when the panel
// collapses, is dragged or drags an item out, where it would point at
// nothing.
export class PanelMenu {
  private open = false;

  constructor(private readonly send: Send) {}

  prepare(): void {
    this.send({ action: "prepare-history-menu" }).catch(() => {});
  }

  async show(request: { action: string } & Record<string, unknown>): Promise<void> {
    await this.send(request);
    this.open = true;
  }

  // The menu answered with a choice, or closed on its own.
  closed(): void {
    this.open = false;
  }

  dismiss(): void {
    if (!this.open) return;
    this.open = false;
    this.send({ action: "dismiss-history-menu" }).catch(() => {});
  }
}
