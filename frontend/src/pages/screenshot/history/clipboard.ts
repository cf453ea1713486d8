// The clipboard history as the floating panel reads it: the first 20
// entries in the user's order, filtered by text and kind, and the phrases.
import { DESKTOP_ONLY, errorCode, call } from "../../../client";

export type EntryKind = "text" | "image" | "files";
export const ENTRY_KINDS: readonly EntryKind[] = ["text", "image", "files"];
export const PANEL_LIMIT = 20;

export interface Entry {
  id: number;
  kind: EntryKind;
  preview: string;
  note: string;
  favorite: boolean;
  thumbnail: string | null;
  width: number | null;
  height: number | null;
  count: number;
  // When it was copied; the main window's list shows it.
  capturedAt?: unknown;
}

export interface Phrase {
  id: number;
  title: string;
  text: string;
  note: string;
}

export type ClipboardRequest = { action: string } & Record<string, unknown>;

export function clipboardRequest<T = unknown>(request: ClipboardRequest): Promise<T> {
  // The answer's shape is the action's; each caller names it.
  return call("clipboard_history", { request }, DESKTOP_ONLY.clipboard) as Promise<T>;
}

// A phrase as its editor holds it.
export interface PhraseDraft {
  id: number | null;
  title: string;
  text: string;
  note: string;
}

// The editor of a stored phrase starts from the whole phrase: list pages carry
// texts and notes cut to 240 characters, and saving those would cut the phrase.
export async function phraseDraft(id: number, request: typeof clipboardRequest = clipboardRequest): Promise<PhraseDraft> {
  const phrase = await request<Phrase>({ action: "phraseDetail", id });
  return { id: phrase.id, title: phrase.title, text: phrase.text, note: phrase.note };
}

// The save of a draft; without the note (`withNote` false) the stored note stays.
export function phraseSaveRequest(draft: PhraseDraft, withNote = true): ClipboardRequest {
  const request: ClipboardRequest = { action: "phraseSave", title: draft.title, text: draft.text };
  if (draft.id !== null) request.id = draft.id;
  if (withNote) request.note = draft.note;
  return request;
}

// The failures of opening the history that the user answers by setting the
// history aside and starting a fresh one.
export const SET_ASIDE_CODES: readonly string[] = ["key-missing", "key-invalid", "key-mismatch", "key-unavailable"];

export function offersSetAside(error: unknown): boolean {
  const { area, code } = errorCode(error);
  return area === "clipboard:" && code !== null && SET_ASIDE_CODES.includes(code);
}

export function panelQuery(search: string, kind: EntryKind | "") {
  return { ordered: true, limit: PANEL_LIMIT, search, kind };
}

// A thumbnail is shown only as a PNG data URL.
export function showableThumbnail(value: unknown): string | null {
  return typeof value === "string" && value.startsWith("data:image/png;base64,") ? value : null;
}

// Calls `run` once, `ms` after the last of a burst of triggers.
export class Debouncer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly ms: number,
    private readonly run: () => void,
  ) {}

  trigger(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, this.ms);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// What a "clipboard-history-changed" payload asks of the panel.
export function changeOf(payload: unknown): { library: boolean } {
  return { library: !!payload && typeof payload === "object" && (payload as { library?: unknown }).library === true };
}
