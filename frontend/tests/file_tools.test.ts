import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { zlibSync } from "fflate";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToolOperation } from "../src/shared/tool_operation";
import { containerCommand, passwordProblem } from "../src/tools/file_container/container";
import { digestRows, hashArgs, hashProblem } from "../src/tools/file_hash/hash_request";
import { pagePlan, pdfName, Serial } from "../src/tools/image_pdf/inputs";
import { A4, buildImagePdf, placePicture } from "../src/tools/image_pdf/pdf_writer";

describe("hashing request", () => {
  it("sends the algorithms in list order and the key only with HMAC", () => {
    expect(hashArgs("/f", ["sha256", "md5"], "k", "op")).toEqual({ inputPath: "/f", algorithms: ["md5", "sha256"], operationId: "op" });
    expect(hashArgs("/f", ["hmac-sha256"], "k", "op")).toEqual({ inputPath: "/f", algorithms: ["hmac-sha256"], hmacKey: "k", operationId: "op" });
  });
  it.each([
    [[], "", "fileHash.noAlgorithm"],
    [["hmac-sha256"], "", "fileHash.keyRequired"],
    [["md5"], "x".repeat(1_048_577), "fileHash.keyTooLong"],
    [["md5"], "", null],
    [["hmac-sha256"], " ", null],
  ] as const)("%j with a key of %d characters: %s", (chosen, key, problem) => {
    expect(hashProblem([...chosen], key)).toBe(problem);
  });
  it("shows the digests of the answer in the list's order", () => {
    expect(digestRows({ digests: { sha256: "b", "hmac-sha256": "a", md5: "c" } }).map((r) => r.algorithm)).toEqual(["md5", "sha256", "hmac-sha256"]);
    expect(digestRows(null)).toEqual([]);
  });
});

describe("password container", () => {
  it.each([
    ["encrypt", "", "", "fileContainer.passwordRequired"],
    ["encrypt", "a", "b", "fileContainer.passwordMismatch"],
    ["encrypt", "  ", "  ", null],
    ["decrypt", "a", "", null],
    ["decrypt", "", "", "fileContainer.passwordRequired"],
  ] as const)("%s with %j and %j: %s", (direction, password, repeat, problem) => {
    expect(passwordProblem(direction, password, repeat)).toBe(problem);
  });
  it("calls the command of each direction", () => {
    expect([containerCommand("encrypt"), containerCommand("decrypt")]).toEqual(["encrypt_pvaes_file", "decrypt_pvaes_file"]);
  });
});

describe("image-to-PDF", () => {
  it("runs native calls one at a time, also after a failure", async () => {
    const serial = new Serial();
    const log: string[] = [];
    let running = 0;
    const job = (name: string, fail = false) => async () => {
      running++;
      expect(running).toBe(1);
      log.push(name);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      if (fail) throw new Error(name);
      return name;
    };
    const all = await Promise.allSettled([serial.run(job("a")), serial.run(job("b", true)), serial.run(job("c"))]);
    expect(log).toEqual(["a", "b", "c"]);
    expect(all.map((r) => r.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
  });

  it("makes one page per frame, in input order", () => {
    const input = (n: number) => ({ bytes: 1, digest: "d", firstFrame: false, frames: Array.from({ length: n }, (_, index) => ({ index, width: 1, height: 1, dpiX: null, dpiY: null })) });
    const plan = pagePlan([{ path: "/a.tif", input: input(2) }, { path: "/b.png", input: input(1) }]);
    expect(plan.map((p) => [p.path, p.frame.index])).toEqual([["/a.tif", 0], ["/a.tif", 1], ["/b.png", 0]]);
    expect(pdfName("/x/holiday.photo.JPG")).toBe("holiday.photo.pdf");
    expect(pdfName(undefined)).toBe("images.pdf");
  });

  it.each([
    [960, 480, 96, 96, "image", { pageWidth: 720, pageHeight: 360, x: 0, y: 0 }],
    [300, 300, 300, 150, "image", { pageWidth: 72, pageHeight: 144 }],
    [100, 100, null, null, "image", { pageWidth: 75, pageHeight: 75 }],
    [2000, 1000, null, null, "a4", { pageWidth: A4.height, pageHeight: A4.width }],
    [1000, 2000, null, null, "a4", { pageWidth: A4.width, pageHeight: A4.height }],
  ] as const)("places %d×%d at %j/%j dpi on a %s page", (w, h, dx, dy, size, expected) => {
    const place = placePicture(w, h, dx, dy, size);
    for (const [k, v] of Object.entries(expected)) expect(place[k as keyof typeof place]).toBeCloseTo(v as number, 2);
    expect(place.x + place.width).toBeLessThanOrEqual(place.pageWidth + 1e-6);
    expect(place.y + place.height).toBeLessThanOrEqual(place.pageHeight + 1e-6);
  });

  it("writes a PDF that qpdf checks clean, with one page per picture", () => {
    const rgb = (width: number, height: number) => ({
      width, height, orientation: 1, colorSpace: "/DeviceRGB", bitsPerComponent: 8, filter: "/FlateDecode" as const,
      data: zlibSync(new Uint8Array(width * height * 3).fill(200)),
    });
    const pdf = buildImagePdf([
      { ...placePicture(4, 3, 72, 72, "image"), picture: rgb(4, 3) },
      { ...placePicture(2, 5, null, null, "a4"), picture: rgb(2, 5) },
    ]);
    const dir = mkdtempSync(join(tmpdir(), "image-pdf-"));
    try {
      const file = join(dir, "out.pdf");
      writeFileSync(file, pdf);
      expect(execFileSync("qpdf", ["--check", file]).toString()).toContain("No syntax or stream encoding errors found");
      expect(execFileSync("qpdf", ["--show-npages", file]).toString().trim()).toBe("2");
      const info = execFileSync("qpdf", ["--show-pages", "--with-images", file]).toString();
      expect(info.match(/\/Im0: \d+ 0 R, \d+ x \d+/g)?.map((l: string) => l.replace(/: \d+ 0 R/, ""))).toEqual(["/Im0, 4 x 3", "/Im0, 2 x 5"]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("tool operation", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("sends its id, keeps only its own progress, cancels by id while running and stops listening", async () => {
    const calls: [string, unknown][] = [];
    const handlers = new Set<(m: { payload: unknown }) => void>();
    let finish: (v: unknown) => void = () => {};
    vi.stubGlobal("window", {
      addEventListener: () => {},
      __PLOVARIX_IPC__: {
        invoke: (cmd: string, args: unknown) => {
          calls.push([cmd, args]);
          if (cmd === "hash_file") return new Promise((r) => (finish = r));
          return Promise.resolve(null);
        },
        listen: async (_event: string, handler: (m: { payload: unknown }) => void) => {
          handlers.add(handler);
          return async () => void handlers.delete(handler);
        },
      },
    });
    const op = new ToolOperation();
    const seen: number[] = [];
    const running = op.run("hash_file", { inputPath: "/f", algorithms: ["md5"] }, (p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    for (const h of handlers) {
      h({ payload: { operation_id: "someone-else", percent: 50 } });
      h({ payload: { operation_id: op.operationId, percent: 40, phase: "hash" } });
      h({ payload: { operationId: op.operationId, percent: 140 } });
    }
    await op.cancel();
    finish({ digests: {} });
    await running;
    await op.cancel();
    expect(seen).toEqual([40, 100]);
    expect(calls).toEqual([
      ["hash_file", { inputPath: "/f", algorithms: ["md5"], operationId: op.operationId }],
      ["cancel_tool_operation", { operationId: op.operationId }],
    ]);
    expect(handlers.size).toBe(0);
  });
});
