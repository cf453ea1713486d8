import { describe, expect, it } from "vitest";
import { applyProgress, batchCall, readSummary, type FileState } from "../src/tools/image_batch/batch";
import { defaultOutputName, hexOf, replaceArgs, rgbOf, seedOf } from "../src/tools/color_replace/colour";
import { clampRect, cropArgs, dragRect, fitAspect, turn, turnedSize } from "../src/tools/image_crop/crop";
import { countProblem, stitchArgs } from "../src/tools/image_stitch/stitch";
import { StitchPdfPages } from "../src/tools/image_stitch/pdf_pages";
import { asCall, asListen } from "./fakes";

describe("batch compression and conversion", () => {
  it("sends each command only its own keys", () => {
    expect(batchCall("compress", ["/a.png"], "/o", "high", "PNG")).toEqual({
      command: "compress_image_batch",
      args: { inputPaths: ["/a.png"], outputDir: "/o", quality: "high" },
    });
    expect(batchCall("convert", ["/a.png"], "/o", "high", "SVG")).toEqual({
      command: "convert_image_batch",
      args: { inputPaths: ["/a.png"], outputDir: "/o", targetFormat: "SVG" },
    });
  });
  it("follows each file through its events and ignores positions outside the batch", () => {
    let states: FileState[] = ["waiting", "waiting", "waiting"];
    for (const e of [
      { current: 1, total: 3, status: "converting" },
      { current: 1, total: 3, status: "done" },
      { current: 2, total: 3, status: "converting" },
      { current: 2, total: 3, status: "error" },
      { current: 3, total: 3, status: "converting" },
      { current: 4, total: 3, status: "done" },
      { current: 0, status: "done" },
      { current: 1.5, status: "done" },
    ]) states = applyProgress(states, e);
    expect(states).toEqual(["done", "failed", "working"]);
  });
  it("reads the batch result, with sizes only for compression", () => {
    expect(readSummary({ success_count: 2, fail_count: 1, output_dir: "/o", errors: ["x"], original_size: 10, compressed_size: 4 }))
      .toEqual({ succeeded: 2, failed: 1, outputDir: "/o", errors: ["x"], originalSize: 10, compressedSize: 4 });
    expect(readSummary({ success_count: 1, fail_count: 0, output_dir: "/o", errors: [] }))
      .toEqual({ succeeded: 1, failed: 0, outputDir: "/o", errors: [] });
  });
});

describe("crop box", () => {
  const picture = { width: 400, height: 300 };
  it("swaps the sides for quarter turns and turns both ways", () => {
    expect(turnedSize(picture, 90)).toEqual({ width: 300, height: 400 });
    expect(turnedSize(picture, 180)).toEqual(picture);
    expect(turn(0, -1)).toBe(270);
    expect(turn(270, 1)).toBe(0);
    expect(turn(90, 6)).toBe(270);
  });
  it.each([
    [null, { x: 0, y: 0, width: 400, height: 300 }],
    [1, { x: 50, y: 0, width: 300, height: 300 }],
    [16 / 9, { x: 0, y: 37, width: 400, height: 225 }],
    [9 / 16, { x: 115, y: 0, width: 169, height: 300 }],
  ])("the largest box of ratio %s", (ratio, rect) => {
    expect(fitAspect(picture, ratio)).toEqual(rect);
  });
  it("keeps a moved or resized box inside the picture", () => {
    const start = { x: 100, y: 100, width: 100, height: 100 };
    expect(dragRect(start, "move", 500, -500, picture, null)).toEqual({ x: 300, y: 0, width: 100, height: 100 });
    expect(dragRect(start, "se", 50, 20, picture, null)).toEqual({ x: 100, y: 100, width: 150, height: 120 });
    expect(dragRect(start, "nw", -500, -500, picture, null)).toEqual({ x: 0, y: 0, width: 200, height: 200 });
    // With a ratio the dragged corner follows the ratio and stays in the picture.
    expect(dragRect(start, "se", 400, 0, picture, 1)).toEqual({ x: 100, y: 100, width: 100, height: 100 });
    expect(dragRect(start, "se", 400, 400, picture, 1)).toEqual({ x: 100, y: 100, width: 200, height: 200 });
    expect(clampRect({ x: -5, y: 290, width: 0, height: 50.4 }, picture)).toEqual({ x: 0, y: 250, width: 1, height: 50 });
  });
  it("sends the box in turned pixels with an opaque background and no name when blank", () => {
    expect(cropArgs({
      inputPath: "/p/a.png", outputDir: "/o", outputName: "  ", rect: { x: 0, y: 10, width: 300, height: 390 }, rotation: 90,
      flipHorizontal: true, flipVertical: false, format: "jpg", jpegQuality: 250, background: "#12ab34",
    })).toEqual({
      inputPath: "/p/a.png", outputDir: "/o", outputName: null, cropX: 0, cropY: 10, cropWidth: 300, cropHeight: 390,
      rotation: 90, flipHorizontal: true, flipVertical: false, format: "jpg", jpegQuality: 100, backgroundRgba: "#12AB34FF",
    });
  });
});

describe("colour replacement", () => {
  it("maps a point of the shown preview to the picture's pixel", () => {
    expect(seedOf({ x: 0, y: 0 }, { width: 200, height: 100 }, { width: 4000, height: 2000 })).toEqual({ x: 0, y: 0 });
    expect(seedOf({ x: 199.9, y: 100 }, { width: 200, height: 100 }, { width: 4000, height: 2000 })).toEqual({ x: 3998, y: 1999 });
    expect(seedOf({ x: 50, y: 25 }, { width: 200, height: 100 }, { width: 3, height: 3 })).toEqual({ x: 0, y: 0 });
  });
  it("converts colours both ways and names the output after the input", () => {
    expect(hexOf([255, 0, 128])).toBe("#FF0080");
    expect(rgbOf("#ff0080")).toEqual([255, 0, 128]);
    expect(rgbOf("ff008")).toBeNull();
    expect(defaultOutputName("/p/photo.holiday.jpg")).toBe("photo.holiday_recolor");
  });
  it("sends every key the command reads", () => {
    expect(replaceArgs({
      inputPath: "/p/a.png", outputDir: "/o", outputName: "", source: [1, 2, 3], target: [4, 5, 6], threshold: 120, softness: 30,
      seed: { x: 7, y: 8 }, smart: true, preserveLuminance: false, format: "png", jpegQuality: 0, operationId: "op",
    })).toEqual({
      inputPath: "/p/a.png", outputDir: "/o", outputName: "a_recolor", sourceRgb: [1, 2, 3], targetRgb: [4, 5, 6],
      threshold: 100, seedX: 7, seedY: 8, smart: true, softness: 30, preserveLuminance: false, format: "png", jpegQuality: 1,
      operationId: "op",
    });
  });
});

describe("stitching", () => {
  it.each([
    ["vertical", 1, "too-few"], ["vertical", 2, null], ["grid-2", 4, null], ["grid-2", 5, "grid-count"], ["grid-3", 9, null],
  ] as const)("%s with %d pictures", (mode, count, problem) => {
    expect(countProblem(mode, count)).toBe(problem);
  });
  it("clamps the numbers and makes the background transparent only where the format keeps alpha", () => {
    const base = {
      inputPaths: ["/a.png", "/b.png"], outputDir: "/o", outputName: "", mode: "vertical", reference: "largest", spacingPx: 900,
      scalePercent: 5, format: "png", jpegQuality: 10, background: "#abcdef", transparent: true, jobId: "j",
    } as const;
    expect(stitchArgs(base)).toEqual({
      inputPaths: ["/a.png", "/b.png"], outputDir: "/o", outputName: null, mode: "vertical", reference: "largest", spacingPx: 500,
      scalePercent: 10, format: "png", jpegQuality: 60, backgroundRgba: "#ABCDEF00", jobId: "j",
    });
    expect(stitchArgs({ ...base, format: "jpg" }).backgroundRgba).toBe("#ABCDEFFF");
  });
});

describe("PDF pages as stitching inputs", () => {
  function fakes(pageCounts: Record<string, number>, failWrite = 0) {
    const sent: [string, Record<string, unknown> | undefined][] = [];
    let ended = 0;
    const deps = {
      invoke: asCall(async (command: string, args?: Record<string, unknown>) => {
        sent.push([command, args && { ...args, bytes: args.bytes ? (args.bytes as Uint8Array).length : undefined }]);
        if (command === "create_image_stitch_pdf_session") return { session_id: "s-1", directory: "/tmp/s-1" };
        if (command === "write_image_stitch_pdf_page") {
          if (args!.pageNumber === failWrite) throw new Error("image-stitch:pdf-page-write-failed");
          return `/tmp/s-1/page_${String(args!.pageNumber).padStart(4, "0")}.png`;
        }
        return null;
      }),
      read: async (path: string) => new TextEncoder().encode(path),
      renderer: () => {
        let pages = 0;
        return {
          open: async (bytes: Uint8Array) => ({ pageCount: (pages = pageCounts[new TextDecoder().decode(bytes)]) }),
          render: async (page: number) => ({ png: new Uint8Array(8 + page).buffer }),
          terminate: () => void ended++,
        };
      },
    };
    return { deps, sent, ended: () => ended };
  }

  it("stores every page of each PDF in one session, numbered from 1 across PDFs", async () => {
    const f = fakes({ "/d/a.pdf": 2, "/d/b.pdf": 1 });
    const pages = new StitchPdfPages(f.deps);
    expect(await pages.expand(["/d/x.png", "/d/a.pdf"])).toEqual([
      "/d/x.png",
      { path: "/tmp/s-1/page_0001.png", name: "a.pdf · 1" },
      { path: "/tmp/s-1/page_0002.png", name: "a.pdf · 2" },
    ]);
    expect(await pages.expand(["/d/b.pdf"])).toEqual([{ path: "/tmp/s-1/page_0003.png", name: "b.pdf · 1" }]);
    await pages.discard();
    expect(f.sent.map(([c, a]) => [c, a?.pageNumber ?? a?.sessionId ?? null])).toEqual([
      ["create_image_stitch_pdf_session", null],
      ["write_image_stitch_pdf_page", 1],
      ["write_image_stitch_pdf_page", 2],
      ["write_image_stitch_pdf_page", 3],
      ["discard_image_stitch_pdf_session", "s-1"],
    ]);
    expect(f.sent[1][1]).toEqual({ sessionId: "s-1", pageNumber: 1, bytes: 9 });
    expect(f.ended()).toBe(2);
  });

  it("stops at the session's hundred pages and names the PDF of a failure", async () => {
    const f = fakes({ "/d/big.pdf": 120, "/d/bad.pdf": 1 }, 0);
    const pages = new StitchPdfPages(f.deps);
    expect((await pages.expand(["/d/big.pdf"])).length).toBe(100);
    expect(pages.full()).toBe(true);
    await pages.discard();
    const g = fakes({ "/d/bad.pdf": 2 }, 2);
    const again = new StitchPdfPages(g.deps);
    await expect(again.expand(["/d/bad.pdf"])).rejects.toThrow("bad.pdf: image-stitch:pdf-page-write-failed");
    expect(g.ended()).toBe(1);
  });

  it("discards nothing when no PDF was stored", async () => {
    const f = fakes({});
    const pages = new StitchPdfPages(f.deps);
    await pages.expand(["/d/x.png"]);
    await pages.discard();
    expect(f.sent).toEqual([]);
  });
});
