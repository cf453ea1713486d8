import { describe, expect, it } from "vitest";
import {
  checkDataUrl, chosenText, installPercent, lineBox, lineFontSize, MAX_OCR_DATA_URL, ocrCall, ocrMessageKey, readOcrResult, readOcrStatus, Recognition,
} from "../src/tools/ocr/ocr";
import { readTranslationStatus, Translation, translationCall, translations } from "../src/tools/translation/translation";
import { asCall } from "./fakes";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// A recognition's answer with no lines, as the engine writes it.
const NO_LINES = { text: "", lines: [], width: 0, height: 0, rules: [], engine: "e", lowConfidenceLines: 0, elapsedMs: 0 };
const STATUS = { ready: true, installing: false, busy: false, progress: null, version: "v", downloadBytes: 3, engine: "e", downloadable: true };

function recorder(answer: (command: string, args: unknown) => unknown = () => null) {
  const sent: [string, unknown][] = [];
  const call = asCall(async (command, args) => {
    sent.push([command, args]);
    const a = answer(command, args);
    if (a instanceof Error) throw a;
    return a;
  });
  return { sent, call };
}

describe("text recognition requests", () => {
  it("refuses a data URL past the command's limit in the page", () => {
    const fits = "d".repeat(MAX_OCR_DATA_URL);
    expect(checkDataUrl(fits)).toBe(fits);
    expect(() => checkDataUrl(fits + "d")).toThrow("screenshot:ocr-too-large");
    expect(() => checkDataUrl(fits + "d", "ocr:image-too-large")).toThrow("ocr:image-too-large");
    expect(ocrMessageKey(new Error("screenshot:ocr-too-large"))).toBe("ocr.tooLarge");
    expect(ocrMessageKey("ocr:not-installed")).toBe("errors.ocr.not-installed");
  });

  it("installs without a source: the request record refuses unknown keys", async () => {
    const { sent, call } = recorder(() => STATUS);
    await ocrCall({ action: "install" }, call);
    expect(sent).toEqual([["local_ocr", { request: { action: "install" } }]]);
  });

  it("recognises under a page-made id and cancels with the same id, only while it runs", async () => {
    let release!: (v: unknown) => void;
    const { sent, call } = recorder((_, args) => {
      const request = (args as { request: { action: string } }).request;
      return request.action === "recognize" ? new Promise((r) => (release = r)) : null;
    });
    const r = new Recognition(call);
    expect(r.requestId).toMatch(UUID);
    expect(new Recognition(call).requestId).not.toBe(r.requestId);
    const running = r.run("data:image/png;base64,AA==", 7);
    await r.cancel();
    release(NO_LINES);
    await running;
    await r.cancel();
    expect(sent).toEqual([
      ["local_ocr", { request: { action: "recognize", image: "data:image/png;base64,AA==", requestId: r.requestId, session: 7 } }],
      ["local_ocr", { request: { action: "cancel", requestId: r.requestId } }],
    ]);
    // From the main window no session is sent.
    const main = recorder(() => NO_LINES);
    await new Recognition(main.call).run("data:image/png;base64,AA==");
    expect(Object.keys((main.sent[0][1] as { request: object }).request)).toEqual(["action", "image", "requestId"]);
  });

  it("reads the lines, marks the uncertain ones and drops empty ones", () => {
    const result = readOcrResult({
      ...NO_LINES,
      text: "Alpha\nBeta",
      width: 200,
      height: 100,
      lines: [
        { id: 0, text: "Alpha", x: 10, y: 10, width: 50, height: 20, confidence: 0.95, polygon: [[10, 10], [60, 10], [60, 30], [10, 30]], words: [] },
        { id: 1, text: "Beta", x: 10, y: 40, width: 40, height: 20, confidence: 0.5, polygon: [], words: [] },
        { id: 2, text: "", x: 0, y: 0, width: 1, height: 1, confidence: 1, polygon: [], words: [] },
      ],
    });
    expect(result.lines.map((l) => [l.text, l.low])).toEqual([["Alpha", false], ["Beta", true]]);
    // A line without a polygon gets its box's corners.
    expect(result.lines[1].polygon).toEqual([{ x: 10, y: 40 }, { x: 50, y: 40 }, { x: 50, y: 60 }, { x: 10, y: 60 }]);
    expect(lineBox(result.lines[0], 0.5)).toEqual({ left: 5, top: 2.5, width: 25, height: 15, angle: 0 });
    expect(chosenText(result.lines, new Set())).toBe("Alpha\nBeta");
    // Text fits its tile: a long Latin line gets a smaller face than its height allows.
    expect(lineFontSize("今天天气", { width: 200, height: 40 })).toBe(28);
    expect(lineFontSize("The quick brown fox jumps over the lazy dog", { width: 300, height: 40 })).toBeCloseTo(300 / (43 * 0.56), 5);
    expect(chosenText(result.lines, new Set([1]))).toBe("Beta");
  });

  it("shows the install's share received, 100 once ready", () => {
    expect(installPercent({ phase: "download", received: 5, total: 20 })).toEqual({ phase: "download", percent: 25 });
    expect(installPercent({ phase: "download", received: 5, total: 0 })).toEqual({ phase: "download", percent: 0 });
    expect(installPercent({ phase: "ready", received: 20, total: 20 })?.percent).toBe(100);
    expect(installPercent(null)).toBeNull();
    expect(readOcrStatus(STATUS)?.ready).toBe(true);
    expect(readOcrStatus({ installing: true })).toBeNull();
  });

  it("knows when the download source holds no package", () => {
    const base = { ready: false, installing: false, busy: false, progress: null, version: "v", downloadBytes: 3, engine: "e" };
    expect(readOcrStatus({ ...base, downloadable: false })?.downloadable).toBe(false);
    expect(readOcrStatus({ ...base, downloadable: true })?.downloadable).toBe(true);
    // The native status always says; one without the key is of another shape.
    expect(readOcrStatus(base)).toBeNull();
  });

  it("refuses a recognition answer of another shape as the engine's result failure", async () => {
    const { call } = recorder(() => ({ lines: [] }));
    await expect(new Recognition(call).run("data:image/png;base64,AA==")).rejects.toThrow("ocr:result");
    const wrongPoint = { ...NO_LINES, lines: [{ id: 0, text: "a", x: 0, y: 0, width: 1, height: 1, confidence: 1, polygon: [["0", 0]], words: [] }] };
    await expect(new Recognition(recorder(() => wrongPoint).call).run("data:image/png;base64,AA==")).rejects.toThrow("ocr:result");
  });
});

describe("translation of recognised lines", () => {
  it("sends the texts, the target and its own id, and cancels with that id", async () => {
    let release!: (v: unknown) => void;
    const { sent, call } = recorder((_, args) => {
      const request = (args as { request: { action: string } }).request;
      return request.action === "translate" ? new Promise((r) => (release = r)) : null;
    });
    const tr = new Translation(call);
    expect(tr.requestId).toMatch(UUID);
    const running = tr.run(3, ["Hello", "World"], "zh-Hans");
    await tr.cancel();
    release({ session: 3, results: ["〔译〕Hello", "〔译〕World"] });
    expect(await running).toEqual(["〔译〕Hello", "〔译〕World"]);
    expect(sent).toEqual([
      ["local_translation", { request: { action: "translate", session: 3, texts: ["Hello", "World"], target: "zh-Hans", requestId: tr.requestId } }],
      ["local_translation", { request: { action: "cancel", requestId: tr.requestId } }],
    ]);
  });

  it("refuses an answer that does not give one text per line", async () => {
    expect(() => translations({ session: 3, results: ["a"] }, 2)).toThrow("translation:result");
    expect(translations({ session: 3, results: ["a", "b"] }, 2)).toEqual(["a", "b"]);
    const answering = (answer: unknown) => recorder(() => answer).call;
    const request = { action: "translate", session: 3, texts: ["x", "y"], target: "en", requestId: "r" } as const;
    await expect(translationCall(request, answering({ session: 3, results: ["a", 3] }))).rejects.toThrow("translation:result");
    await expect(translationCall(request, answering({ results: ["a", "b"] }))).rejects.toThrow("translation:result");
    expect(await translationCall(request, answering({ session: null, results: ["a", "b"] }))).toEqual({ session: null, results: ["a", "b"] });
    const status = { ready: false, installing: false, progress: null, targetLanguage: "en", version: "", downloadBytes: 0, downloadable: true };
    expect(readTranslationStatus(status)?.target).toBe("en");
    expect(readTranslationStatus({ ...status, targetLanguage: "de" })?.target).toBe("zh-Hans");
    expect(readTranslationStatus({ ready: false, targetLanguage: "en" })).toBeNull();
  });
});

describe("installs at unload", () => {
  it("cancels the installs still running when the page goes", async () => {
    const page = new EventTarget();
    (globalThis as { window?: unknown }).window = page;
    try {
      const guard = await import("../src/tools/ocr/install_guard");
      const cancelled: string[] = [];
      guard.installStarted("ocr", () => cancelled.push("ocr"));
      guard.installStarted("translation", () => cancelled.push("translation"));
      guard.installDone("translation");
      page.dispatchEvent(new Event("pagehide"));
      expect(cancelled).toEqual(["ocr"]);
    } finally {
      delete (globalThis as { window?: unknown }).window;
    }
  });
});
