import { describe, expect, it } from "vitest";
import { pageRenderSize, MAX_PAGE_PIXELS } from "../src/shared/pdf/render_protocol";
import {
  exportRequest,
  outputBaseName,
  pageFileName,
  parsePageSelection,
  selectionProblem,
} from "../src/tools/pdf_to_image/export_request";
import { PdfToImageRun, type ExportDeps } from "../src/tools/pdf_to_image/run_export";
import { asCall, asListen } from "./fakes";

describe("PDF-to-image page names", () => {
  it.each([
    [1, "page_00001.png"],
    [42, "page_00042.png"],
    [10000, "page_10000.png"],
  ])("page %d is %s", (page, name) => expect(pageFileName(page)).toBe(name));
  it.each([0, 10001, 1.5, -1])("page %d has no name", (page) => expect(() => pageFileName(page)).toThrow(RangeError));
});

describe("PDF-to-image request", () => {
  const base = {
    sessionId: "1-2-3",
    pages: [2, 1],
    pageCount: 2,
    outputDir: "/out/PDF",
    outputName: "report",
    mode: "long" as const,
    pagesPerLongImage: 5,
    jobId: "job-1",
  };
  it("carries every key, white background, and 94 for formats without quality", () => {
    expect(exportRequest({ ...base, format: "png", jpegQuality: 80 })).toEqual({
      sessionId: "1-2-3",
      pages: [2, 1],
      pageCount: 2,
      outputDir: "/out/PDF",
      outputName: "report",
      format: "png",
      mode: "long",
      pagesPerLongImage: 5,
      jpegQuality: 94,
      backgroundRgba: "#FFFFFFFF",
      jobId: "job-1",
    });
    expect(exportRequest({ ...base, format: "webp", jpegQuality: 80 }).jpegQuality).toBe(94);
    expect(exportRequest({ ...base, format: "jpg", jpegQuality: 80 }).jpegQuality).toBe(80);
  });

  it.each([
    ["1-3", 5, [1, 2, 3]],
    ["3, 1,2", 5, [3, 1, 2]],
    ["5-3 1", 5, [5, 4, 3, 1]],
    ["1-2,2-3", 5, [1, 2, 3]],
    ["0", 5, null],
    ["6", 5, null],
    ["1-x", 5, null],
    ["", 5, null],
  ])("selection %j of %d pages is %j", (text, count, pages) => {
    expect(parsePageSelection(text, count)).toEqual(pages);
  });

  it.each([
    [[1, 2, 3, 4], "grid", 4, null],
    [[1, 2, 3], "grid", 4, "pdfToImage.gridCount"],
    [Array.from({ length: 21 }, (_, i) => i + 1), "long", 30, "pdfToImage.tooManyLong"],
    [Array.from({ length: 21 }, (_, i) => i + 1), "images", 30, null],
    [[1], "images", 201, "pdfToImage.tooManyPages"],
    [[], "images", 3, "pdfToImage.noPages"],
  ] as const)("selection %j in %s of %d pages: %s", (pages, mode, count, problem) => {
    expect(selectionProblem([...pages], mode, count)).toBe(problem);
  });

  it.each([
    ["/home/u/Annual Report.PDF", "Annual Report"],
    ["/x/a:b?.pdf", "a_b_"],
    ["/x/.pdf", "document"],
    ["/x/..hidden.pdf", "hidden"],
  ])("output base of %s is %s", (path, name) => expect(outputBaseName(path)).toBe(name));
});

describe("page render size", () => {
  it("renders A4 at 144 dpi as 1190 × 1683", () => {
    expect(pageRenderSize(595.28, 841.89, 144)).toMatchObject({ width: 1190, height: 1683 });
  });
  it("keeps huge pages inside the native limits", () => {
    for (const [w, h] of [[14400, 14400], [14400, 200], [100, 100000]]) {
      const size = pageRenderSize(w, h, 300);
      expect(size.width).toBeLessThanOrEqual(16384);
      expect(size.height).toBeLessThanOrEqual(16384);
      expect(size.width * size.height).toBeLessThanOrEqual(MAX_PAGE_PIXELS);
      expect(size.width).toBeGreaterThanOrEqual(1);
      expect(size.height).toBeGreaterThanOrEqual(1);
    }
  });
});

type Call = { command: string; args?: Record<string, unknown> };

function deps(options: { failOn?: string; onCall?: (c: Call) => void } = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const d: ExportDeps = {
    invoke: asCall(async <T>(command: string, args?: Record<string, unknown>) => {
      const call = { command, args };
      calls.push(call);
      options.onCall?.(call);
      if (command === options.failOn) throw new Error(`${command} failed`);
      if (command === "create_pdf_to_image_session") return { sessionId: "9-8-7", directory: "/tmp/s" } as T;
      if (command === "export_pdf_to_images") {
        handlers.get("pdf-to-image-progress")?.({ jobId: "other", percent: 90, phase: "compose" });
        handlers.get("pdf-to-image-progress")?.({ jobId: "job-1", percent: 50, phase: "compose" });
        return { outputDir: "/out", outputs: [], outputCount: 1, pageCount: 2, format: "PNG", exportMode: "long" } as T;
      }
      return null as T;
    }),
    listen: asListen(async (event, handler) => {
      handlers.set(event, handler);
      return async () => {
        handlers.delete(event);
      };
    }),
    async render(page) {
      return { png: new Uint8Array([137, 80, 78, 71, page]) };
    },
  };
  return { calls, d, handlers };
}

const options = {
  pages: [2, 1],
  pageCount: 2,
  outputDir: "/out",
  outputName: "doc",
  format: "png" as const,
  mode: "long" as const,
  pagesPerLongImage: 5,
  jpegQuality: 92,
  jobId: "job-1",
};

describe("PDF-to-image run", () => {
  it("writes each page under its name, exports, and discards the session", async () => {
    const { calls, d, handlers } = deps();
    const progress: number[] = [];
    const result = await new PdfToImageRun(d, options, (p) => progress.push(p.percent)).run();
    expect(result.outputCount).toBe(1);
    expect(calls.map((c) => c.command)).toEqual([
      "create_pdf_to_image_session",
      "write_pdf_to_image_page_json",
      "write_pdf_to_image_page_json",
      "export_pdf_to_images",
      "discard_pdf_to_image_session",
    ]);
    expect(calls[1].args).toEqual({ sessionId: "9-8-7", fileName: "page_00002.png", bytes: new Uint8Array([137, 80, 78, 71, 2]) });
    expect(calls[2].args!.fileName).toBe("page_00001.png");
    expect((calls[3].args!.request as Record<string, unknown>).sessionId).toBe("9-8-7");
    expect((calls[3].args!.request as Record<string, unknown>).jpegQuality).toBe(94);
    expect(calls[4].args).toEqual({ sessionId: "9-8-7" });
    // The other job's event was ignored; the listener is gone.
    expect(progress).toEqual([25, 50, 75]);
    expect(handlers.size).toBe(0);
  });

  it.each(["write_pdf_to_image_page_json", "export_pdf_to_images"])("discards the session when %s fails", async (failing) => {
    const { calls, d } = deps({ failOn: failing });
    await expect(new PdfToImageRun(d, options).run()).rejects.toThrow("failed");
    expect(calls.at(-1)).toEqual({ command: "discard_pdf_to_image_session", args: { sessionId: "9-8-7" } });
  });

  it("a cancel while rendering stops before the export and discards", async () => {
    let run: PdfToImageRun;
    const { calls, d } = deps({
      onCall: (c) => {
        if (c.command === "write_pdf_to_image_page_json") void run.cancel();
      },
    });
    run = new PdfToImageRun(d, options);
    await expect(run.run()).rejects.toThrow("pdf-to-image:cancelled");
    expect(calls.map((c) => c.command)).toEqual([
      "create_pdf_to_image_session",
      "write_pdf_to_image_page_json",
      "discard_pdf_to_image_session",
    ]);
  });

  it("a cancel during the export asks the native side with the job id", async () => {
    let run: PdfToImageRun;
    const { calls, d } = deps({
      onCall: (c) => {
        if (c.command === "export_pdf_to_images") void run.cancel();
      },
    });
    run = new PdfToImageRun(d, options);
    await run.run();
    expect(calls.find((c) => c.command === "cancel_pdf_to_image")?.args).toEqual({ jobId: "job-1" });
  });
});
