import { describe, expect, it } from "vitest";
import { chunksOf, ICON_ARCHIVE_CHUNK_BYTES, iconArchiveName, uploadIconArchive } from "../src/tools/icons/archive_upload";
import { archiveEntries, fitSquare, icoFile } from "../src/tools/icons/icon_set";
import { asCall, asListen } from "./fakes";

type Call = { command: string; args?: Record<string, unknown> };

function fakeInvoke(failOn?: (call: Call, index: number) => boolean) {
  const calls: Call[] = [];
  const invoke = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    const call = { command, args };
    calls.push(call);
    if (failOn?.(call, calls.length - 1)) throw new Error("Cannot write icon archive: disk full");
    if (command === "begin_icon_archive_write") return 7 as T;
    if (command === "finalize_icon_archive_write") return "/out/Icons/icons_1.zip" as T;
    return null as T;
  };
  return { calls, invoke: asCall(invoke) };
}

function bytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = i % 251;
  return out;
}

describe("icon archive upload", () => {
  it.each([
    [1, [1]],
    [ICON_ARCHIVE_CHUNK_BYTES, [ICON_ARCHIVE_CHUNK_BYTES]],
    [ICON_ARCHIVE_CHUNK_BYTES + 1, [ICON_ARCHIVE_CHUNK_BYTES, 1]],
    [12_345_678, [ICON_ARCHIVE_CHUNK_BYTES, ICON_ARCHIVE_CHUNK_BYTES, 2_345_678]],
  ])("%d bytes go in chunks of %j, in order, then finalize", async (size, sizes) => {
    const { calls, invoke } = fakeInvoke();
    const data = bytes(size);
    const path = await uploadIconArchive(invoke, "/out/Icons", "icons_x.zip", data);
    expect(path).toBe("/out/Icons/icons_1.zip");
    expect(calls[0]).toEqual({ command: "begin_icon_archive_write", args: { directory: "/out/Icons", fileName: "icons_x.zip" } });
    const appends = calls.filter((c) => c.command === "append_icon_archive_chunk");
    expect(appends.map((c) => (c.args!.bytes as Uint8Array).length)).toEqual(sizes);
    expect(appends.every((c) => c.args!.sessionId === 7 && !("offset" in c.args!))).toBe(true);
    // The chunks put together are the archive.
    const joined = new Uint8Array(size);
    let at = 0;
    for (const c of appends) {
      joined.set(c.args!.bytes as Uint8Array, at);
      at += (c.args!.bytes as Uint8Array).length;
    }
    expect(joined.every((v, i) => v === data[i])).toBe(true);
    expect(calls.at(-1)).toEqual({ command: "finalize_icon_archive_write", args: { sessionId: 7 } });
    expect(calls.some((c) => c.command === "discard_icon_archive_write")).toBe(false);
  });

  it("a failed chunk stops the upload and discards the session", async () => {
    const { calls, invoke } = fakeInvoke((c, i) => c.command === "append_icon_archive_chunk" && i === 2);
    await expect(uploadIconArchive(invoke, "/out", "a.zip", bytes(ICON_ARCHIVE_CHUNK_BYTES * 3))).rejects.toThrow("disk full");
    expect(calls.map((c) => c.command)).toEqual([
      "begin_icon_archive_write",
      "append_icon_archive_chunk",
      "append_icon_archive_chunk",
      "discard_icon_archive_write",
    ]);
    expect(calls.at(-1)!.args).toEqual({ sessionId: 7 });
  });

  it("cancelling between chunks discards the session and never finalizes", async () => {
    const { calls, invoke } = fakeInvoke();
    let asked = 0;
    await expect(
      uploadIconArchive(invoke, "/out", "a.zip", bytes(ICON_ARCHIVE_CHUNK_BYTES + 10), () => ++asked > 1),
    ).rejects.toThrow("cancelled");
    expect(calls.map((c) => c.command)).toEqual(["begin_icon_archive_write", "append_icon_archive_chunk", "discard_icon_archive_write"]);
  });

  it("a failed finalize is not followed by a discard (the session is gone)", async () => {
    const { calls, invoke } = fakeInvoke((c) => c.command === "finalize_icon_archive_write");
    await expect(uploadIconArchive(invoke, "/out", "a.zip", bytes(10))).rejects.toThrow();
    expect(calls.map((c) => c.command)).toEqual(["begin_icon_archive_write", "append_icon_archive_chunk", "finalize_icon_archive_write"]);
  });

  it("a session that cannot begin sends nothing more", async () => {
    const { calls, invoke } = fakeInvoke((c) => c.command === "begin_icon_archive_write");
    await expect(uploadIconArchive(invoke, "/out", "a.zip", bytes(10))).rejects.toThrow();
    expect(calls).toHaveLength(1);
  });

  it("chunks of an empty archive are none", () => {
    expect([...chunksOf(new Uint8Array(0))]).toEqual([]);
  });

  it("names the archive icons_ and a time stamp", () => {
    expect(iconArchiveName(new Date(2026, 0, 5, 9, 7, 3))).toBe("icons_20260105_090703.zip");
  });
});

describe("icon set", () => {
  it("lists the sizes once, smallest first, and the icon file when a size fits it", () => {
    expect(archiveEntries([256, 16, 32, 16], true)).toEqual(["icon_16x16.png", "icon_32x32.png", "icon_256x256.png", "icon.ico"]);
    expect(archiveEntries([512, 1024], true)).toEqual(["icon_512x512.png", "icon_1024x1024.png"]);
    expect(archiveEntries([16], false)).toEqual(["icon_16x16.png"]);
  });

  it.each([
    [100, 50, 32, { x: 0, y: 8, width: 32, height: 16 }],
    [50, 100, 32, { x: 8, y: 0, width: 16, height: 32 }],
    [64, 64, 16, { x: 0, y: 0, width: 16, height: 16 }],
    [3000, 1, 16, { x: 0, y: 7, width: 16, height: 1 }],
  ])("fits %d×%d into %d", (w, h, size, box) => {
    expect(fitSquare(w, h, size)).toEqual(box);
  });

  it("writes an icon directory of PNG images, 256 as 0", () => {
    const a = new Uint8Array([1, 2, 3]);
    const b = new Uint8Array([4, 5]);
    const ico = icoFile([{ size: 256, png: b }, { size: 16, png: a }, { size: 512, png: a }]);
    const view = new DataView(ico.buffer);
    expect([view.getUint16(0, true), view.getUint16(2, true), view.getUint16(4, true)]).toEqual([0, 1, 2]);
    expect([ico[6], ico[7], view.getUint32(14, true), view.getUint32(18, true)]).toEqual([16, 16, 3, 38]);
    expect([ico[22], ico[23], view.getUint32(30, true), view.getUint32(34, true)]).toEqual([0, 0, 2, 41]);
    expect([...ico.subarray(38)]).toEqual([1, 2, 3, 4, 5]);
  });
});
