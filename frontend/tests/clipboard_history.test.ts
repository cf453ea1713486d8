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
