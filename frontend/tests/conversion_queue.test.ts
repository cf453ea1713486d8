import { describe, expect, it } from "vitest";
import { collectOutputs, ConversionQueue, judgeAnswer, progressPercent } from "../src/shared/conversion_queue";
import { messageLine } from "../src/tools/shared/failure";
import { TaskList } from "../src/shared/tasks";
import { asCall, asListen } from "./fakes";

// A native side whose answers the test releases one by one.
function fakeNative() {
  const sent: [string, Record<string, unknown>][] = [];
  const pending = new Map<string, (v: unknown) => void>();
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  let n = 0;
  return {
    sent,
    deps: {
      invoke: asCall((command: string, args: Record<string, unknown>) => {
        sent.push([command, JSON.parse(JSON.stringify(args))]);
        if (command.startsWith("cancel_")) return Promise.resolve(true);
        return new Promise((resolve) => pending.set(command, resolve));
      }),
      listen: asListen(async (event: string, handler: (p: unknown) => void) => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        return async () => void handlers.get(event)!.delete(handler);
      }),
      newId: () => `task-${++n}`,
    },
    answer(command: string, value: unknown) {
      pending.get(command)!(value);
      pending.delete(command);
    },
    emit(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    listening: (event: string) => handlers.get(event)?.size ?? 0,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const memoryTasks = () => new TaskList({ load: () => [], save: () => {} });

describe("conversion queue", () => {
  it("rule 1: one queued call at a time, each a task", async () => {
    const native = fakeNative();
    const tasks = memoryTasks();
    const queue = new ConversionQueue(native.deps, tasks);
    const a = queue.submit("image", "compress_image_batch", { inputPaths: ["/a"] }, "A");
    const b = queue.submit("audio", "convert_audio_batch", { inputPaths: ["/b"] }, "B");
    await settle();
    expect(native.sent.map((s) => s[0])).toEqual(["compress_image_batch"]);
    expect(tasks.get("task-1")?.state).toBe("running");
    expect(tasks.get("task-2")?.state).toBe("queued");
    native.answer("compress_image_batch", { files: [] });
    expect(await a).toEqual({ files: [] });
    await settle();
    expect(native.sent.map((s) => s[0])).toEqual(["compress_image_batch", "convert_audio_batch"]);
    native.answer("convert_audio_batch", { cancelled: true });
    await b;
    expect(tasks.get("task-1")?.state).toBe("done");
    expect(tasks.get("task-2")?.state).toBe("cancelled");
  });

  it("rule 2: progress from the tool's event, capped at 99; Word only for its job", async () => {
    const native = fakeNative();
    const tasks = memoryTasks();
    const queue = new ConversionQueue(native.deps, tasks);
    const word = queue.submit("word", "convert_word_to_pdf", { jobId: "J1", inputPaths: [] }, "W");
    await settle();
    native.emit("word-to-pdf-progress", { jobId: "other", percent: 50 });
    expect(tasks.get("task-1")?.percent).toBe(0);
    native.emit("word-to-pdf-progress", { job_id: "J1", percent: 40 });
    expect(tasks.get("task-1")?.percent).toBe(40);
    native.emit("word-to-pdf-progress", { jobId: "J1", percent: 100 });
    expect(tasks.get("task-1")?.percent).toBe(99);
    native.emit("convert-progress", { percent: 10 });
    expect(tasks.get("task-1")?.percent).toBe(99);
    native.answer("convert_word_to_pdf", { files: [{ status: "done", output_path: "/o.pdf" }] });
    await word;
    expect(tasks.get("task-1")).toMatchObject({ state: "done", percent: 100, outputs: ["/o.pdf"] });
    expect(native.listening("word-to-pdf-progress")).toBe(0);
    expect(progressPercent({ progress: 30 })).toBe(30);
    expect(progressPercent({ current: 1, total: 4 })).toBe(25);
    expect(progressPercent({ current: 1, total: 0 })).toBeNull();
  });

  it("counts a Word batch's ended documents and lists each one's end", async () => {
    const native = fakeNative();
    const tasks = memoryTasks();
    const queue = new ConversionQueue(native.deps, tasks);
    const word = queue.submit("word", "convert_word_to_pdf", { jobId: "J1", inputPaths: [] }, "W");
    await settle();
    const file = (sourceName: string, status: string) => ({ sourceName, status, error: status === "failed" ? "word-render:timeout" : null });
    for (const index of [0, 1, 2]) native.emit("word-to-pdf-progress", { jobId: "J1", index, total: 3, phase: "converting", file: file("x", "pending") });
    expect(tasks.get("task-1")?.percent).toBe(0);
    native.emit("word-to-pdf-progress", { jobId: "J1", index: 0, total: 3, phase: "done", file: file("a.docx", "success") });
    native.emit("word-to-pdf-progress", { jobId: "J1", index: 2, total: 3, phase: "done", file: file("c.docx", "failed") });
    expect(Math.round(tasks.get("task-1")?.percent ?? 0)).toBe(67);
    expect(tasks.get("task-1")?.files).toEqual([{ name: "a.docx", state: "done" }, { name: "c.docx", state: "failed" }]);
    native.answer("convert_word_to_pdf", { files: [{ status: "success" }, { status: "success" }, { status: "failed", error: "word-render:timeout" }] });
    await word;
    expect(tasks.get("task-1")).toMatchObject({ state: "failed", message: "word-render:timeout" });
    expect(messageLine("word-render:timeout", (key) => key)).toBe("errors.word-render.timeout");
    expect(messageLine("Image compression worker failed: disk full")).toBe("Image compression worker failed: disk full");
  });

  it("rule 3: a waiting task is cancelled in the page; a running one natively", async () => {
    const native = fakeNative();
    const tasks = memoryTasks();
    const queue = new ConversionQueue(native.deps, tasks);
    const a = queue.submit("video", "convert_video_batch", {}, "A");
    const b = queue.submit("word", "convert_word_to_pdf", { jobId: "J2" }, "B");
    await settle();
    expect(await queue.cancel("task-2")).toBe(true);
    expect(await b).toEqual({ cancelled: true });
    expect(tasks.get("task-2")?.state).toBe("cancelled");
    expect(native.sent.map((s) => s[0])).toEqual(["convert_video_batch"]);
    await queue.cancel("task-1");
    expect(native.sent[1]).toEqual(["cancel_convert", {}]);
    native.answer("convert_video_batch", { cancelled: true });
    await a;
    const c = queue.submit("word", "convert_word_to_pdf", { jobId: "J3" }, "C");
    await settle();
    await queue.cancel("task-3");
    expect(native.sent.at(-1)).toEqual(["cancel_word_to_pdf", { jobId: "J3" }]);
    native.answer("convert_word_to_pdf", { cancelled: true });
    await c;
  });

  it("rule 4: a tool's cancel_convert maps to its newest task, else goes out only when nothing queued runs", async () => {
    const native = fakeNative();
    const queue = new ConversionQueue(native.deps, memoryTasks());
    expect(await queue.cancelConvert("audio")).toBe(true);
    expect(native.sent).toEqual([["cancel_convert", {}]]);
    const a = queue.submit("image", "convert_image_batch", {}, "A");
    const b = queue.submit("image", "compress_image_batch", {}, "B");
    await settle();
    expect(await queue.cancelConvert("audio")).toBe(false);
    expect(native.sent.length).toBe(2);
    await queue.cancelConvert("image");
    expect(await b).toEqual({ cancelled: true });
    expect(native.sent.length).toBe(2);
    native.answer("convert_image_batch", {});
    await a;
  });

  it("rule 5: outcome and outputs of an answer", () => {
    expect(judgeAnswer({ cancelled: true, files: [] })).toEqual({ state: "cancelled" });
    expect(judgeAnswer({ fail_count: 1, errors: ["bad one", "bad two"] })).toMatchObject({ state: "failed", message: "bad one\nbad two" });
    expect(judgeAnswer({ files: [{ status: "failed", error: "x" }, { status: "failed", error: "y" }, { status: "done" }] })).toMatchObject({
      state: "failed",
      message: "x\ny",
    });
    expect(judgeAnswer({ fail_count: 0, files: [{ status: "done" }] }).state).toBe("done");
    expect(
      collectOutputs({
        output_dir: "/d",
        files: [{ outputPath: "/a" }, { output_path: "/b", nested: { path: "/c" } }],
        output_paths: ["/e", "/f"],
        outputDir: 3,
        other: "/not",
      }).sort(),
    ).toEqual(["/a", "/b", "/c", "/d", "/e", "/f"]);
  });

  it("sends its own copy of the arguments", async () => {
    const native = fakeNative();
    const queue = new ConversionQueue(native.deps, memoryTasks());
    const args: Record<string, unknown> = { jobId: "J", inputPaths: ["/a.docx"] };
    const run = queue.submit("word", "convert_word_to_pdf", args, "W");
    args.jobId = "changed";
    await settle();
    expect(native.sent[0][1]).toMatchObject({ jobId: "J" });
    native.answer("convert_word_to_pdf", {});
    await run;
  });
});
