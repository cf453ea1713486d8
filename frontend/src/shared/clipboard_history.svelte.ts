// The clipboard history as the pages hold it: the entries and phrases last
// read, and where the next page of each starts. The main window's tool and
// the floating panel each keep one; a failure reaches the caller, which shows
// it its own way.
import { clipboardRequest, showableThumbnail, type Entry, type Phrase } from "../pages/screenshot/history/clipboard";
import type { Cursor } from "../tools/clipboard_history/records";
import type { Translate } from "./i18n/i18n";

// The panel's first page carries neither `next` nor `snapshot`.
interface EntryPage {
  items: Entry[];
  next?: number | null;
  snapshot?: number | null;
}

interface PhrasePage {
  items: Phrase[];
  next?: number | null;
}

export class ClipboardHistory {
  entries = $state<Entry[]>([]);
  phrases = $state<Phrase[]>([]);
  // Where the next page of entries starts, and whether there is one.
  cursor = $state<Cursor | null>(null);
  moreEntries = $state(false);
  // The phrase the next page of phrases starts before, if any.
  phraseNext = $state<number | null>(null);

  constructor(private readonly request: typeof clipboardRequest = clipboardRequest) {}

  // A page of entries for `query`; `append` keeps the ones held before it.
  async loadEntries(query: Record<string, unknown>, append = false): Promise<void> {
    const page = await this.request<EntryPage>({ action: "list", query });
    const items = page.items.map((e) => ({ ...e, thumbnail: showableThumbnail(e.thumbnail) }));
    this.entries = append ? [...this.entries, ...items] : items;
    this.cursor = { before: page.next ?? null, snapshot: page.snapshot ?? null };
    this.moreEntries = page.next != null;
  }

  async loadPhrases(query: Record<string, unknown>, append = false): Promise<void> {
    const page = await this.request<PhrasePage>({ action: "phraseList", query });
    this.phrases = append ? [...this.phrases, ...page.items] : page.items;
    this.phraseNext = page.next ?? null;
  }

  entry(id: number): Entry | undefined {
    return this.entries.find((e) => e.id === id);
  }
}

// The line an entry shows in a list.
export function entryText(entry: Entry, t: Translate): string {
  if (entry.kind === "image") return t("screenshot.history.image", { width: entry.width ?? 0, height: entry.height ?? 0 });
  if (entry.kind === "files") return entry.preview || t("screenshot.history.files", { count: entry.count });
  return entry.preview;
}
