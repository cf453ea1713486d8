import { afterEach, describe, expect, it, vi } from "vitest";
import { fromByteAnswer, toByteArray, rawOutputHeader } from "../src/client/bytes";
import { errorCode, errorMessageKey, isCancelled } from "../src/client/errors";
import { field } from "../src/client/fields";
import { invoke, plainArgs } from "../src/client/invoke";
import { call, listen } from "../src/client/call";
import { newId } from "../src/client/ids";

describe("byte payloads", () => {
  it("travel as arrays of 0-255, nested ones too", () => {
    expect(toByteArray(new Uint8Array([0, 127, 255]))).toEqual([0, 127, 255]);
    expect(plainArgs({ path: "/a", bytes: new Uint8Array([1, 2]), nested: { first: new Uint8Array([3]).buffer } })).toEqual({
      path: "/a",
      bytes: [1, 2],
      nested: { first: [3] },
    });
  });
  it("are read from both answer forms", () => {
    expect([...fromByteAnswer([0, 1, 255])]).toEqual([0, 1, 255]);
    expect([...fromByteAnswer(new Uint8Array([7, 8]).buffer)]).toEqual([7, 8]);
    for (const bad of [[256], [-1], [1.5], ["1"], null, "abc"]) expect(() => fromByteAnswer(bad)).toThrow();
  });
  it("name the raw write's target in a Base64 JSON header, with a size limit", () => {
    const header = rawOutputHeader("/out", "图.png");
    expect(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(header), (c) => c.charCodeAt(0))))).toEqual({
      directory: "/out",
      fileName: "图.png",
    });
    expect(() => rawOutputHeader("/" + "x".repeat(6000), "a")).toThrow("Output path is too long");
  });
});

describe("two-form fields", () => {
  it.each([
    [{ output_path: "/a" }, "output_path", "/a"],
    [{ outputPath: "/b" }, "output_path", "/b"],
    [{ output_path: null, outputPath: "/c" }, "output_path", "/c"],
    [{ outputBytes: 12 }, "bytes", 12],
    [{ jobId: "j" }, "job_id", "j"],
    [{ sessionId: "s" }, "session_id", "s"],
    [{}, "page_count", undefined],
    [null, "field_update", undefined],
  ] as const)("%j %s", (record, name, expected) => {
    expect(field(record, name)).toEqual(expected);
  });
});

describe("error codes by area", () => {
  it.each([
    ["shortcut:in-use", "errors.shortcut.in-use"],
    ["dependency-download:http:404", "errors.dependency-download.http"],
    ["Cannot download FFmpeg: dependency-download:verify", "errors.dependency-download.verify"],
    ["dependency-download:somethingnew", "errors.dependency-download.general"],
    ["crypto:rsa-decrypt", "errors.crypto.rsa-decrypt"],
    ["crypto:rsa-decryptx", "errors.crypto.general"],
    ["ai-api-key:invalid", "errors.ai-api-key.invalid"],
    ["Output location must be a folder", "errors.general"],
    ["file-search:desktop-only", "errors.file-search.desktop-only"],
  ])("%s", (text, key) => {
    expect(errorMessageKey(text)).toBe(key);
  });
  it("takes texts of errors and sees cancellations", () => {
    expect(errorCode(new Error("shortcut:invalid"))).toEqual({ area: "shortcut:", code: "invalid" });
    expect(isCancelled("dependency-download:cancelled")).toBe(true);
    expect(isCancelled("cancelled")).toBe(false);
  });
});

describe("invoke", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("fails with the desktop-only code without a bridge and sends nothing", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("get_output_root")).rejects.toMatchObject({ text: "desktop:desktop-only" });
    await expect(invoke("file_search", {}, "file-search:desktop-only")).rejects.toMatchObject({ text: "file-search:desktop-only" });
  });
  it("passes JSON arguments and turns rejections into error texts", async () => {
    const calls: unknown[] = [];
    vi.stubGlobal("window", {
      __PLOVARIX_IPC__: {
        invoke: async (cmd: string, args: unknown) => {
          calls.push([cmd, args]);
          if (cmd === "bad") throw "shortcut:in-use";
          return 5;
        },
        listen: async () => async () => {},
      },
    });
    expect(await invoke("write_file_bytes", { path: "/x", bytes: new Uint8Array([9]) })).toBe(5);
    expect(calls).toEqual([["write_file_bytes", { path: "/x", bytes: [9] }]]);
    await expect(invoke("bad")).rejects.toMatchObject({ text: "shortcut:in-use" });
  });
});

describe("call", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("sends the command with its keys, and the area's code without a bridge", async () => {
    const calls: unknown[] = [];
    vi.stubGlobal("window", {
      __PLOVARIX_IPC__: {
        invoke: async (cmd: string, args: unknown) => (calls.push([cmd, args]), "/out"),
        listen: async () => async () => {},
      },
    });
    expect(await call("get_output_root")).toBe("/out");
    expect(await call("set_output_root", { outputDir: "/o" })).toBe("/out");
    expect(calls).toEqual([["get_output_root", {}], ["set_output_root", { outputDir: "/o" }]]);
    vi.stubGlobal("window", {});
    await expect(call("file_search", { request: { action: "status" } }, "file-search:desktop-only")).rejects.toMatchObject({
      text: "file-search:desktop-only",
    });
  });
  it("hands each listener its event's payload", async () => {
    const seen: [string, unknown][] = [];
    vi.stubGlobal("window", {
      addEventListener: () => {},
      __PLOVARIX_IPC__: {
        invoke: async () => null,
        listen: async (event: string, handler: (m: { payload: unknown }) => void) => {
          handler({ payload: { jobId: "j", percent: 5 } });
          seen.push([event, null]);
          return async () => {};
        },
      },
    });
    let percent: number | undefined;
    const stop = await listen("pdf-to-image-progress", (p) => (percent = p.percent ?? undefined));
    await stop();
    expect(percent).toBe(5);
    expect(seen).toEqual([["pdf-to-image-progress", null]]);
  });
});

// Never run: the type check holds the page side to the contract table, so each
// line below must fail it (an unused expect-error fails the check too).
export function contractMisuses(): void {
  // @ts-expect-error an unknown command
  void call("no_such_command");
  // @ts-expect-error a key the command does not take
  void call("set_output_root", { outputFolder: "/o" });
  // @ts-expect-error a required key left out
  void call("read_file_bytes_limited", { path: "/a" });
  // @ts-expect-error a key of the wrong kind
  void call("set_autostart", { enabled: "yes" });
  // @ts-expect-error arguments for a command that takes none
  void call("get_output_root", { path: "/a" });
  // @ts-expect-error an unknown event
  void listen("no-such-event", () => {});
  // @ts-expect-error a payload field the event does not carry
  void listen("pdf-to-image-progress", (p) => p.outputPath);
  // @ts-expect-error the answer's type comes from the table
  void call("get_file_size", { path: "/a" }).then((size): string => size);
}

it("makes UUIDs", () => {
  const id = newId();
  expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(newId()).not.toBe(id);
});
