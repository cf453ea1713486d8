import { describe, expect, it, vi } from "vitest";
import { cornerRadius, minimumSize, WindowActions, WindowActionTimeout } from "../src/shared/frame";
import { installerLanguage, resolveLanguage } from "../src/shared/language";
import { isShowableMediaUrl } from "../src/shared/media_url";
import { downloadSource } from "../src/shared/download_source";
import { displayPath, joinOutput } from "../src/shared/paths";
import { mayQuit } from "../src/shared/tray_quit";
import { keysOf } from "../src/shared/i18n/i18n";
import { shortcutFromKey } from "../src/shared/shortcut_text";
import { MAX_FINISHED_TASKS, TaskList, type Task } from "../src/shared/tasks";
import { actionRunner } from "../src/ui/action";
import { errorText } from "../src/client/errors";

describe("window frame", () => {
  it.each([
    [{ mode: "none" }, 0],
    [{ mode: "small" }, 10],
    [{ mode: "large" }, 18],
    [null, 18],
    [{ mode: "custom", custom: 12.6 }, 13],
    [{ mode: "custom", custom: 40 }, 32],
    [{ mode: "custom", custom: -3 }, 0],
    [{ mode: "custom" }, 10],
    [{ mode: "custom", custom: Number.NaN }, 10],
  ] as const)("radius of %j is %d", (setting, radius) => {
    expect(cornerRadius(setting as never)).toBe(radius);
  });
  it.each([
    [{ width: 1920, height: 1040, scaleFactor: 1 }, { width: 720, height: 480 }],
    [{ width: 700, height: 500, scaleFactor: 1 }, { width: 668, height: 468 }],
    [{ width: 800, height: 600, scaleFactor: 2 }, { width: 480, height: 360 }],
    [{ width: 1366, height: 728, scaleFactor: 1.25 }, { width: 720, height: 480 }],
    [null, { width: 720, height: 480 }],
    [{ width: 0, height: 0, scaleFactor: 1 }, { width: 720, height: 480 }],
  ])("minimum size for %j", (area, size) => {
    expect(minimumSize(area)).toEqual(size);
  });
  it("runs window actions one at a time, joins a repeat and gives up after the limit", async () => {
    vi.useFakeTimers();
    const actions = new WindowActions(4000);
    const order: string[] = [];
    let release: () => void = () => {};
    const slow = () => new Promise<void>((r) => { order.push("max-start"); release = () => { order.push("max-end"); r(); }; });
    const first = actions.run("max", slow);
    const joined = actions.run("max", slow);
    expect(joined).toBe(first);
    const other = actions.run("min", async () => void order.push("min"));
    await vi.advanceTimersByTimeAsync(10);
    expect(order).toEqual(["max-start"]);
    release();
    await first;
    await other;
    expect(order).toEqual(["max-start", "max-end", "min"]);
    const hung = actions.run("close", () => new Promise(() => {}));
    const check = expect(hung).rejects.toBeInstanceOf(WindowActionTimeout);
    await vi.advanceTimersByTimeAsync(4001);
    await check;
    vi.useRealTimers();
  });
});

describe("language rule", () => {
  it("reads the installer's value, anything but en as zh", () => {
    for (const [v, lang] of [["en", "en"], ["zh", "zh"], ["EN", "zh"], ["", "zh"], [undefined, "zh"], [2052, "zh"]] as const) {
      expect(installerLanguage(v)).toBe(lang);
    }
  });
  it("keeps a pick until the installer's value changes", () => {
    expect(resolveLanguage("en", { picked: null, installerSeen: null })).toEqual({ lang: "en", stored: { picked: null, installerSeen: "en" } });
    expect(resolveLanguage("en", { picked: "zh", installerSeen: "en" }).lang).toBe("zh");
    expect(resolveLanguage("zh", { picked: "zh", installerSeen: "en" })).toEqual({ lang: "zh", stored: { picked: null, installerSeen: "zh" } });
    expect(resolveLanguage("zh", { picked: "en", installerSeen: "en" }).lang).toBe("zh");
  });
});

it.each([
  ["/assets/backgrounds/default-dark-mountain.jpg", true],
  ["blob:plovarix://localhost/1234", true],
  ["data:image/png;base64,AAAA", true],
  ["http://127.0.0.1:40123/custom-background/tok/background-1.png", true],
  ["https://localhost/x.mp4", true],
  ["http://localhost:8080/a", true],
  ["http://127.0.0.2/a", false],
  ["http://example.com/a.png", false],
  ["file:///home/a.png", false],
  ["http://user:pw@127.0.0.1/a", false],
  ["/assets/other.jpg", false],
  ["", false],
])("media url %s shown: %s", (url, shown) => {
  expect(isShowableMediaUrl(url)).toBe(shown);
});

it("resolves the download source by the interface language", () => {
  expect(downloadSource("auto", "en")).toBe("auto-official");
  expect(downloadSource("auto", "zh")).toBe("auto-china");
  expect(downloadSource(undefined, "zh")).toBe("auto-china");
  expect(downloadSource("official", "zh")).toBe("official");
  expect(downloadSource("china", "en")).toBe("china");
});

it("joins output folders with the root's separator and shows plain paths", () => {
  expect(joinOutput("/home/u/Downloads/PlovArix", "Images/Image Crop")).toBe("/home/u/Downloads/PlovArix/Images/Image Crop");
  expect(joinOutput("C:\\Out", "Images/Image Crop")).toBe("C:\\Out\\Images\\Image Crop");
  expect(displayPath("\\\\?\\C:\\Out")).toBe("C:\\Out");
  expect(displayPath("\\\\?\\UNC\\server\\share")).toBe("\\\\server\\share");
});

it("asks every tray-quit check; one no or a failure keeps the program", async () => {
  expect(await mayQuit([])).toBe(true);
  expect(await mayQuit([() => true, async () => true])).toBe(true);
  expect(await mayQuit([() => true, () => false])).toBe(false);
  expect(await mayQuit([() => { throw new Error("x"); }])).toBe(false);
  expect(await mayQuit([async () => Promise.reject(new Error("x"))])).toBe(false);
});

it("has every text in both languages", () => {
  expect(keysOf("zh").sort()).toEqual(keysOf("en").sort());
});

it.each([
  [{ code: "KeyC", ctrlKey: true, shiftKey: true, altKey: false, metaKey: false }, "Ctrl+Shift+C"],
  [{ code: "F7", ctrlKey: false, shiftKey: false, altKey: true, metaKey: false }, "Alt+F7"],
  [{ code: "ArrowUp", ctrlKey: false, shiftKey: false, altKey: false, metaKey: true }, "Super+Up"],
  [{ code: "ShiftLeft", ctrlKey: false, shiftKey: true, altKey: false, metaKey: false }, null],
])("shortcut text of %j", (press, text) => {
  expect(shortcutFromKey(press)).toBe(text);
});

describe("task list", () => {
  const memory = (initial: unknown) => {
    let saved: unknown = initial;
    return { load: () => saved, save: (t: Task[]) => void (saved = JSON.parse(JSON.stringify(t))), get: () => saved as Task[] };
  };
  it("marks tasks found running at start as interrupted", () => {
    const store = memory([
      { id: "a", tool: "t", title: "A", state: "running", outputs: [] },
      { id: "b", tool: "t", title: "B", state: "queued", outputs: [] },
      { id: "c", tool: "t", title: "C", state: "done", outputs: ["/x"] },
      { id: 5, state: "done" },
    ]);
    const list = new TaskList(store);
    expect(list.all().map((t) => [t.id, t.state])).toEqual([["a", "interrupted"], ["b", "interrupted"], ["c", "done"]]);
    expect(store.get().map((t) => t.state)).toEqual(["interrupted", "interrupted", "done"]);
  });
  it("keeps at most 100 finished tasks, newest first, and every unfinished one", () => {
    const store = memory([]);
    const list = new TaskList(store);
    list.add({ id: "live", tool: "t", title: "live", state: "running" });
    for (let i = 0; i < 105; i++) list.add({ id: `f${i}`, tool: "t", title: "f", state: "done" });
    const finished = list.all().filter((t) => t.state === "done");
    expect(finished.length).toBe(MAX_FINISHED_TASKS);
    expect(finished[0].id).toBe("f104");
    expect(list.get("live")?.state).toBe("running");
    expect(list.get("f4")).toBeUndefined();
  });
});

describe("actionRunner", () => {
  it("is busy while the work runs, shows its failure, and runs after with busy cleared", async () => {
    const seen: string[] = [];
    let busy = false;
    const act = actionRunner((on) => ((busy = on), seen.push(`busy ${on}`)), (e) => seen.push(`error ${errorText(e)}`));
    expect(await act(async () => void seen.push(`work while busy ${busy}`), { after: () => seen.push(`after busy ${busy}`) })).toBe(true);
    expect(await act(async () => Promise.reject(new Error("disk full")))).toBe(false);
    expect(await act(async () => Promise.reject("x"), { onError: (e) => seen.push(`own ${String(e)}`) })).toBe(false);
    expect(seen).toEqual([
      "busy true", "work while busy true", "busy false", "after busy false",
      "busy true", "error disk full", "busy false",
      "busy true", "own x", "busy false",
    ]);
  });
});
