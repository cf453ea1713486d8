import { describe, expect, it } from "vitest";
import { AREA_CODES, errorMessageKey } from "../src/client/errors";
import { keysOf } from "../src/shared/i18n/i18n";
import {
  offersSetAside,
  phraseDraft,
  phraseSaveRequest,
  type ClipboardRequest,
  type Phrase,
} from "../src/pages/screenshot/history/clipboard";
import { settingsProblems, type ClipboardSettings } from "../src/tools/clipboard_history/records";
import { ClipboardHistory, entryText } from "../src/shared/clipboard_history.svelte";

// The native side as the editor meets it: lists cut a phrase's text and note
// to 240 characters, the detail has them whole.
function library(phrase: Phrase) {
  const requests: ClipboardRequest[] = [];
  const cut = (text: string) => [...text].slice(0, 240).join("");
  const request = async <T>(r: ClipboardRequest): Promise<T> => {
    requests.push(r);
    if (r.action === "phraseList") return { items: [{ ...phrase, text: cut(phrase.text), note: cut(phrase.note) }], next: null } as T;
    if (r.action === "phraseDetail" && r.id === phrase.id) return phrase as T;
    throw "clipboard:not-found";
  };
  return { request, requests };
}

describe("phrase editor", () => {
  const long: Phrase = { id: 7, title: "Letter", text: "Grüße, ".repeat(231) + "end", note: "n".repeat(300) };

  it("a renamed phrase keeps all of its 1620 characters", async () => {
    expect([...long.text].length).toBe(1620);
    const { request, requests } = library(long);
    const draft = await phraseDraft(7, request);
    expect(requests).toEqual([{ action: "phraseDetail", id: 7 }]);
    draft.title = "Renamed letter";
    const save = phraseSaveRequest(draft);
    expect(save).toEqual({ action: "phraseSave", id: 7, title: "Renamed letter", text: long.text, note: long.note });
    expect([...(save.text as string)].length).toBe(1620);
  });

  it("a new phrase has no id, and a save without the note keeps the stored one", () => {
    expect(phraseSaveRequest({ id: null, title: "t", text: "x", note: "" })).toEqual({ action: "phraseSave", title: "t", text: "x", note: "" });
    expect(phraseSaveRequest({ id: 3, title: "t", text: "x", note: "" }, false)).toEqual({ action: "phraseSave", id: 3, title: "t", text: "x" });
  });

  it("a phrase gone meanwhile is the native error", async () => {
    const { request } = library(long);
    await expect(phraseDraft(8, request)).rejects.toBe("clipboard:not-found");
  });
});

describe("a history that does not open", () => {
  it.each([
    ["clipboard:key-missing", true],
    ["clipboard:key-invalid", true],
    ["clipboard:key-mismatch", true],
    ["clipboard:key-unavailable", true],
    ["clipboard:master-key-refused", false],
    ["clipboard:keyring-unavailable", false],
    ["clipboard:storage-busy", false],
    ["clipboard:restart-unavailable", false],
    ["clipboard:key-unavailablex", false],
    ["other:key-missing", false],
  ])("%s offers setting it aside: %s", (text, offered) => expect(offersSetAside(text)).toBe(offered));

  it("every clipboard code has a message of its own in both languages", () => {
    const codes = AREA_CODES["clipboard:"];
    for (const code of ["key-unavailable", "master-key-refused", "keyring-unavailable", "storage-failed", "busy"]) {
      expect(codes).toContain(code);
    }
    for (const lang of ["en", "zh"] as const) {
      const keys = new Set(keysOf(lang));
      for (const code of codes) {
        const key = errorMessageKey(`clipboard:${code}`);
        expect(key).toBe(`errors.clipboard.${code}`);
        expect(keys.has(key), `${lang} ${key}`).toBe(true);
      }
    }
  });
});

describe("clipboard settings", () => {
  const ok: ClipboardSettings = {
    text: true, images: true, files: true, resumeOnLaunch: false, retentionDays: 30, maxRecords: 1000, maxMegabytes: 256, excludedApps: ["keepassxc"],
  };
  it.each([
    ["a\u0080b", false],
    ["a\u009fb", false],
    ["a\u0085b", false],
    ["a\u00a0b", true],
    ["a\u007fb", false],
    ["a\u001fb", false],
    ["Grüße.exe", true],
  ])("a program name %j passes: %s", (name, passes) => {
    expect(settingsProblems({ ...ok, excludedApps: [name] })).toEqual(passes ? [] : ["clipboard.settings.badApp"]);
  });
});

describe("the clipboard history store", () => {
  const entry = (id: number, thumbnail: string | null = null) =>
    ({ id, kind: "image", preview: "", note: "", favorite: false, thumbnail, width: 2, height: 3, count: 1 }) as const;

  it("holds pages of entries with the cursor of the next, and the panel's single page", async () => {
    const sent: unknown[] = [];
    const pages = [
      { items: [entry(9, "data:image/png;base64,AA"), entry(8, "file:///x.png")], next: 8, snapshot: 77 },
      { items: [entry(7)], next: null, snapshot: 77 },
      { items: [entry(5)] },
    ];
    const history = new ClipboardHistory((async (request: unknown) => (sent.push(request), pages.shift())) as never);
    await history.loadEntries({ search: "" });
    expect(history.entries.map((e) => [e.id, e.thumbnail])).toEqual([[9, "data:image/png;base64,AA"], [8, null]]);
    expect([history.cursor, history.moreEntries]).toEqual([{ before: 8, snapshot: 77 }, true]);
    await history.loadEntries({ before: 8 }, true);
    expect(history.entries.map((e) => e.id)).toEqual([9, 8, 7]);
    expect(history.moreEntries).toBe(false);
    await history.loadEntries({ ordered: true });
    expect([history.entries.map((e) => e.id), history.moreEntries, history.entry(5)?.id]).toEqual([[5], false, 5]);
    expect(sent).toEqual([{ action: "list", query: { search: "" } }, { action: "list", query: { before: 8 } }, { action: "list", query: { ordered: true } }]);
  });

  it("holds phrases with where the next page starts, and keeps what it had when a read fails", async () => {
    const answers: unknown[] = [{ items: [{ id: 3, title: "a", text: "x", note: "" }], next: 3 }, Promise.reject(new Error("clipboard:busy"))];
    const history = new ClipboardHistory((async () => answers.shift()) as never);
    await history.loadPhrases({ search: "" });
    expect([history.phrases.length, history.phraseNext]).toEqual([1, 3]);
    await expect(history.loadPhrases({ search: "", before: 3 }, true)).rejects.toThrow("clipboard:busy");
    expect(history.phrases.length).toBe(1);
  });

  it("writes each kind of entry as its line", () => {
    const t = (key: string, params?: Record<string, string | number>) => `${key} ${JSON.stringify(params ?? {})}`;
    expect(entryText(entry(1), t as never)).toBe('screenshot.history.image {"width":2,"height":3}');
    expect(entryText({ ...entry(1), kind: "files", preview: "" }, t as never)).toBe('screenshot.history.files {"count":1}');
    expect(entryText({ ...entry(1), kind: "text", preview: "hello" }, t as never)).toBe("hello");
  });
});
