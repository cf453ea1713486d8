import { describe, expect, it } from "vitest";
import { typedRect } from "../src/tools/image_crop/crop";
import { dialogFilter, sortByKind } from "../src/tools/shared/file_kinds";
import { InputList, Intake, pickInto, type NamedPath } from "../src/tools/shared/inputs";

const settle = () => new Promise((r) => setTimeout(r, 0));

function deferred<T>() {
  let resolve: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("files picked one after another", () => {
  it("lists a pick that arrives while an earlier one is still turned into pages", async () => {
    const list = new InputList({ inspect: async () => ({ size: 1 }) });
    const pages = deferred<(string | NamedPath)[]>();
    const intake = new Intake(() => ({
      list,
      extensions: ["png", "pdf"],
      multiple: true,
      intake: (paths) => (paths[0].endsWith(".pdf") ? pages.promise : Promise.resolve(paths)),
    }));
    const first = intake.take(["/in/doc.pdf"]);
    const second = intake.take(["/in/b.png"]);
    await settle();
    pages.resolve([{ path: "/tmp/page-1.png", name: "doc.pdf · 1" }]);
    await Promise.all([first, second]);
    expect(list.items().map((i) => i.path)).toEqual(["/tmp/page-1.png", "/in/b.png"]);
  });

  it("reports what it left out instead of dropping it quietly", async () => {
    const list = new InputList({ max: 1, inspect: async () => ({}) });
    const intake = new Intake(() => ({ list, extensions: ["png"], multiple: true }));
    expect(await intake.take(["/a.png", "/b.png", "/c.txt"])).toEqual({ refused: 1, left: 1 });
    const failing = new Intake(() => ({ list, extensions: ["png"], multiple: true, intake: () => Promise.reject(new Error("no pages")) }));
    expect(await failing.take(["/d.png"])).toEqual({ refused: 0, left: 0, failure: "no pages" });
  });

  // A single-file tool whose inspection has effects of its own (opening the
  // document, preparing the picture) must let the newest pick win even when
  // an earlier, slower inspection answers last.
  it("tells a slower inspection of a replaced file that it lost", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<void>>>();
    let shown = "";
    const list = new InputList({
      max: 1,
      inspect: async (path, current) => {
        const wait = deferred<void>();
        answers.set(path, wait);
        await wait.promise;
        if (current()) shown = path;
        return { size: 1 };
      },
    });
    const intake = new Intake(() => ({ list, extensions: ["pdf"], multiple: false }));
    await intake.take(["/a.pdf"]);
    await intake.take(["/b.pdf"]);
    answers.get("/b.pdf")!.resolve();
    await settle();
    answers.get("/a.pdf")!.resolve();
    await settle();
    expect(shown).toBe("/b.pdf");
    expect(list.items().map((i) => [i.path, i.checked])).toEqual([["/b.pdf", true]]);
  });
});

describe("a file dialog of a list", () => {
  it("lands its answer in the list after the page that opened it is gone, and says when it is still open", async () => {
    const list = new InputList({ inspect: async () => ({ size: 1 }) });
    const options = { list, extensions: ["png"], multiple: true };
    const answer = deferred<string[]>();
    const first = pickInto(options, () => answer.promise);
    // The page is left and shown again: a second click opens nothing and says why.
    let opened = false;
    expect(await pickInto({ ...options }, async () => ((opened = true), []))).toBe("open");
    expect(opened).toBe(false);
    answer.resolve(["/in/a.png"]);
    expect(await first).toEqual({ refused: 0, left: 0 });
    expect(list.items().map((i) => i.path)).toEqual(["/in/a.png"]);
    // Answered, the dialog is free for the next pick.
    expect(await pickInto(options, async () => ["/in/b.png"])).toEqual({ refused: 0, left: 0 });
    expect(list.items().map((i) => i.path)).toEqual(["/in/a.png", "/in/b.png"]);
  });

  it("is free again after a dialog that failed or was cancelled", async () => {
    const list = new InputList({ inspect: async () => ({}) });
    const options = { list, extensions: ["png"], multiple: true };
    await expect(pickInto(options, () => Promise.reject(new Error("no dialog")))).rejects.toThrow("no dialog");
    expect(list.choosing.get()).toBe(false);
    expect(await pickInto(options, async () => [])).toBeNull();
    expect(list.choosing.get()).toBe(false);
  });

  it("tells who follows the list that the user added a file, not that one was inspected", async () => {
    const list = new InputList({ inspect: async () => ({ size: 3 }) });
    let added = 0;
    const stop = list.onAdded(() => added++);
    list.add(["/a.png"]);
    await settle();
    list.replace("/b.png");
    await settle();
    expect(added).toBe(2);
    stop();
    list.add(["/c.png"]);
    expect(added).toBe(2);
  });
});

describe("crop numbers typed with a ratio", () => {
  const picture = { width: 1000, height: 800 };
  const box = { x: 100, y: 100, width: 400, height: 400 };
  it.each([
    ["width", 600, 1, { x: 100, y: 100, width: 600, height: 600 }],
    ["height", 300, 1, { x: 100, y: 100, width: 300, height: 300 }],
    ["width", 320, 16 / 9, { x: 100, y: 100, width: 320, height: 180 }],
    ["height", 90, 16 / 9, { x: 100, y: 100, width: 160, height: 90 }],
    // Too tall for the picture: the pair shrinks together and moves inside.
    ["width", 1000, 1, { x: 100, y: 0, width: 800, height: 800 }],
    ["height", 5000, 4 / 3, { x: 0, y: 50, width: 1000, height: 750 }],
    ["width", 0, 1, { x: 100, y: 100, width: 1, height: 1 }],
    // Free boxes and positions keep each number on its own.
    ["width", 700, null, { x: 100, y: 100, width: 700, height: 400 }],
    ["x", 900, 1, { x: 600, y: 100, width: 400, height: 400 }],
  ] as const)("%s %d at ratio %s", (key, value, ratio, expected) => {
    expect(typedRect(box, key, value, picture, ratio)).toEqual(expected);
  });
  it("keeps the box for a field that is not a number", () => {
    expect(typedRect(box, "width", Number.NaN, picture, 1)).toEqual(box);
  });
});

describe("the file dialog's filter", () => {
  it("shows the tool's kinds in either letter case, as the page takes them", () => {
    expect(dialogFilter("Images", ["png", "jpg"])).toEqual({ name: "Images", extensions: ["png", "PNG", "jpg", "JPG"] });
    expect(sortByKind(["/a/IMG_0001.JPG"], ["jpg"]).accepted).toEqual(["/a/IMG_0001.JPG"]);
  });
});
