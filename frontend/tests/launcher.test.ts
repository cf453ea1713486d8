import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findTools, readHistory, readStatus, remember } from "../src/tools/launcher/launcher";
import { memoryStorage } from "./fakes";

beforeEach(() => vi.stubGlobal("localStorage", memoryStorage()));
afterEach(() => vi.unstubAllGlobals());

const NAMES: Record<string, string[]> = {
  "image-crop": ["裁剪图片", "Crop and rotate"],
  "pdf-compress": ["PDF 压缩", "Compress PDF"],
  "image-batch": ["图片批量处理", "Compress and convert images"],
  "file-hash": ["文件校验", "File checksums"],
};
const names = (id: string) => [...NAMES[id], id];
const IDS = Object.keys(NAMES);

describe("the launcher's search", () => {
  it.each([
    ["crop", [], ["image-crop"]],
    ["裁剪", [], ["image-crop"]],
    ["COMPRESS", [], ["pdf-compress", "image-batch"]],
    ["compress", ["image-batch"], ["image-batch", "pdf-compress"]],
    ["pdf", [], ["pdf-compress"]],
    ["ress", [], ["pdf-compress", "image-batch"]],
    ["nothing", [], []],
  ])("%s (history %j) finds %j", (query, history, found) => expect(findTools(IDS, query, history, names)).toEqual(found));

  it("puts a name starting with the text before one containing it", () => {
    expect(findTools(IDS, "check", ["image-crop"], names)).toEqual(["file-hash"]);
    expect(findTools(IDS, "im", [], names)).toEqual(["image-batch", "image-crop"].sort((a, b) => IDS.indexOf(a) - IDS.indexOf(b)));
  });

  it("lists everything for an empty text, the launcher history first", () => {
    expect(findTools(IDS, " ", ["file-hash", "pdf-compress"], names)).toEqual(["file-hash", "pdf-compress", "image-crop", "image-batch"]);
  });

  it("remembers the opened tool first, once", () => {
    remember("a");
    remember("b");
    remember("a");
    expect(readHistory()).toEqual(["a", "b"]);
    localStorage.setItem("plovarix-launcher-history", "{broken");
    expect(readHistory()).toEqual([]);
  });

  it("reads the status reply", () => {
    expect(readStatus({ error: "shortcut:in-use", pending: true, registered: null, shortcut: "Ctrl+Alt+Shift+F6" }))
      .toEqual({ error: "shortcut:in-use", pending: true, registered: null, shortcut: "Ctrl+Alt+Shift+F6" });
    expect(readStatus("nonsense").pending).toBe(false);
  });
});
