import { describe, expect, it } from "vitest";
import { ConversionQueue, fileOutcome } from "../src/shared/conversion_queue";
import { TaskList } from "../src/shared/tasks";
import { readDrop } from "../src/tools/shared/drops";
import { ANY_FILE, extensionOf, IMAGE_EXTENSIONS, sortByKind } from "../src/tools/shared/file_kinds";
import { formatBytes, InputList } from "../src/tools/shared/inputs";
import { composeToolOutput, TOOL_SUBFOLDERS, type OutputTool } from "../src/tools/shared/output_folders";
import { readProgress } from "../src/tools/shared/progress";
import { asCall, asListen } from "./fakes";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("tool output folders", () => {
  it.each([
    ["/home/ann/PlovArix", "image-crop", "/home/ann/PlovArix/Images/Image Crop"],
    ["/home/ann/PlovArix/", "image-stitch", "/home/ann/PlovArix/Images/Image Stitch"],
    ["/", "icons", "/Icons"],
    ["/data/out", "image-pdf", "/data/out/Image_PDF"],
    ["/data/out", "image-compress", "/data/out/Images/Image Compress"],
    ["C:\\Users\\ann\\PlovArix", "image-crop", "C:\\Users\\ann\\PlovArix\\Images\\Image Crop"],
  ] as [string, OutputTool, string][])("%s + %s", (root, tool, expected) => {
    expect(composeToolOutput(root, tool)).toBe(expected);
  });
  it("gives every tool a subfolder of its own", () => {
    const folders = Object.values(TOOL_SUBFOLDERS);
    expect(new Set(folders).size).toBe(folders.length);
  });
});

describe("tool progress", () => {
  it.each([
    ["tool-operation-progress", { operation_id: "op-1", percent: 40, phase: "hash" }, { percent: 40, phase: "hash" }],
    ["tool-operation-progress", { operationId: "op-1", percent: 140 }, { percent: 100, phase: "processing" }],
    ["tool-operation-progress", { operation_id: "op-2", percent: 40 }, null],
    ["tool-operation-progress", { percent: 40 }, null],
    ["image-stitch-progress", { jobId: "op-1", percent: -5, phase: "compose" }, { percent: 0, phase: "compose" }],
    ["image-stitch-progress", { jobId: "desktop", percent: 50 }, null],
    ["pdf-to-image-progress", { job_id: "op-1", percent: 50 }, null],
    ["pdf-to-image-progress", "op-1", null],
  ] as const)("%s %j", (event, payload, expected) => {
    const update = readProgress(event, "op-1", payload);
    expect(update === null ? null : { percent: update.percent, phase: update.phase }).toEqual(expected);
  });
});

describe("drops and kinds", () => {
  it.each([
    [{ type: "drop", paths: ["/a.png", 3, ""] }, { type: "drop", paths: ["/a.png"] }],
    [{ type: "enter" }, { type: "enter", paths: [] }],
    [{ type: "move", paths: [] }, null],
    [null, null],
  ])("reads %j", (payload, expected) => {
    expect(readDrop(payload)).toEqual(expected);
  });
  it("sorts paths by the kinds a tool takes, case-insensitively", () => {
    expect(sortByKind(["/x/A.PNG", "/x/b.tiff", "/x/noext", "/x/.png", "/x/c.jpeg"], IMAGE_EXTENSIONS)).toEqual({
      accepted: ["/x/A.PNG", "/x/c.jpeg"],
      refused: ["/x/b.tiff", "/x/noext", "/x/.png"],
    });
    expect(extensionOf("/dir.d/file")).toBe("");
  });
  it("takes every file when a tool lists no kinds", () => {
    expect(sortByKind(["/x/noext", "/x/a.pvaes", "/x/.hidden"], ANY_FILE)).toEqual({
      accepted: ["/x/noext", "/x/a.pvaes", "/x/.hidden"],
      refused: [],
    });
  });
});

describe("input list", () => {
  it("inspects each new file once, keeps errors per file and skips duplicates", async () => {
    const asked: string[] = [];
    const list = new InputList({
      max: 3,
      inspect: async (path) => {
        asked.push(path);
        if (path.endsWith("bad.png")) throw new Error("bad.png exceeds the 160 megapixel limit");
        return { size: 10, thumbnail: "data:image/png;base64,AA==" };
      },
    });
    expect(list.add(["/p/a.png", "/p/bad.png", "/p/a.png"])).toBe(0);
    await settle();
    expect(list.add(["/p/a.png", "/p/c.png", "/p/d.png"])).toBe(1);
    await settle();
    expect(asked).toEqual(["/p/a.png", "/p/bad.png", "/p/c.png"]);
    const items = list.items();
    expect(items.map((i) => i.name)).toEqual(["a.png", "bad.png", "c.png"]);
    expect(items[1].error).toBe("bad.png exceeds the 160 megapixel limit");
    expect(items.every((i) => i.checked)).toBe(true);
    expect(list.usablePaths()).toEqual(["/p/a.png", "/p/c.png"]);
    list.move(2, 0);
    expect(list.usablePaths()).toEqual(["/p/c.png", "/p/a.png"]);
    list.remove(items[1].id);
    expect(list.items().length).toBe(2);
  });
  it("drops the answer of a file removed while it was inspected", async () => {
    let release: (v: { size: number }) => void = () => {};
    const list = new InputList({ inspect: () => new Promise((r) => (release = r)) });
    list.add(["/p/a.png"]);
    list.remove(list.items()[0].id);
    release({ size: 1 });
    await settle();
    expect(list.items()).toEqual([]);
  });
  it.each([
    [0, "0 B"], [1023, "1023 B"], [1536, "1.5 KB"], [5 * 1024 * 1024, "5.0 MB"], [null, ""],
  ])("formats %j bytes", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("per-file outcomes of queued batches", () => {
  it("records each finished file of the batch on its task", async () => {
    const handlers: ((p: unknown) => void)[] = [];
    let answer: (v: unknown) => void = () => {};
    const tasks = new TaskList({ load: () => [], save: () => {} });
    const seen: unknown[] = [];
    const queue = new ConversionQueue(
      {
        invoke: asCall(() => new Promise((r) => (answer = r))),
        listen: asListen(async (_e, h) => (handlers.push(h), async () => {})),
        newId: () => "t1",
      },
      tasks,
    );
    const done = queue.submit("image-compress", "compress_image_batch", {}, "x", { onProgress: (p) => seen.push(p) });
    await settle();
    const events = [
      { file_name: "a.png", current: 1, total: 2, progress: 0, status: "converting" },
      { file_name: "a.png", current: 1, total: 2, progress: 1, status: "done" },
      { file_name: "b.bmp", current: 2, total: 2, progress: 1, status: "error" },
    ];
    for (const e of events) handlers[0](e);
    answer({ success_count: 1, fail_count: 1, output_dir: "/o", errors: ["b.bmp cannot be compressed"] });
    await done;
    expect(tasks.get("t1")?.files).toEqual([
      { name: "a.png", state: "done" },
      { name: "b.bmp", state: "failed" },
    ]);
    expect(seen).toEqual(events);
    expect(fileOutcome({ file_name: "a", status: "converting" })).toBeNull();
  });
});
