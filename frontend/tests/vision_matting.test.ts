import { describe, expect, it } from "vitest";
import {
  alphaOf, applyDownloadProgress, checkMaskSize, dab, downloadPercent, MAX_MASK_BYTES, mattingRequestId,
  previewMaxSize, readModels, stroke,
} from "../src/tools/matting/matting";
import { unzlibSync } from "fflate";
import { encodeMaskPng } from "../src/tools/matting/mask_png";
import { failureKey } from "../src/tools/shared/failure";

// The alpha of a PNG the mask encoder wrote (one IDAT, no row filters), pixel by pixel.
function decodeMask(png: Uint8Array): { width: number; height: number; alphaAt: (x: number, y: number) => number } {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  expect(Array.from(png.subarray(0, 8))).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
  const width = view.getUint32(16), height = view.getUint32(20);
  expect([png[24], png[25]]).toEqual([8, 4]);
  const idat = 33, length = view.getUint32(idat);
  expect(String.fromCharCode(...png.subarray(idat + 4, idat + 8))).toBe("IDAT");
  const raw = unzlibSync(png.subarray(idat + 8, idat + 8 + length));
  const stride = width * 2 + 1;
  expect(raw.length).toBe(stride * height);
  let filtered = 0;
  for (let y = 0; y < height; y++) filtered += raw[y * stride];
  expect(filtered).toBe(0);
  return { width, height, alphaAt: (x, y) => raw[y * stride + 2 + x * 2] };
}

describe("background removal", () => {
  it("makes request ids that are integers below 2^53, also at the random source's ends", () => {
    for (const r of [0, 0.5, 1 - 2 ** -53]) {
      const id = mattingRequestId(() => r);
      expect(Number.isSafeInteger(id)).toBe(true);
      expect(id).toBeGreaterThanOrEqual(0);
      expect(id).toBeLessThan(2 ** 53);
    }
    const ids = new Set(Array.from({ length: 50 }, () => mattingRequestId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(Number.isSafeInteger(id) && id < 2 ** 53).toBe(true);
  });

  it("asks for a preview of the view's size at device pixels, within 512..4096", () => {
    expect(previewMaxSize(640, 440, 1)).toBe(640);
    expect(previewMaxSize(640, 440, 2)).toBe(1280);
    expect(previewMaxSize(200, 100, 1)).toBe(512);
    expect(previewMaxSize(3000, 100, 2)).toBe(4096);
  });

  it("erases and restores discs of the mask, clipped at its edges", () => {
    const mask = new Uint8Array(10 * 10).fill(255);
    dab(mask, 10, 10, 0, 0, 2, "erase");
    expect(mask[0]).toBe(0);
    expect(mask[1]).toBe(0);
    expect(mask[2 * 10 + 2]).toBe(255);
    expect(mask[5 * 10 + 5]).toBe(255);
    stroke(mask, 10, 10, { x: 0.5, y: 5.5 }, { x: 9.5, y: 5.5 }, 1, "erase");
    expect(Array.from(mask.subarray(50, 60))).toEqual(new Array(10).fill(0));
    expect(mask[3 * 10 + 5]).toBe(255);
    dab(mask, 10, 10, 5.5, 5.5, 1, "restore");
    expect(mask[55]).toBe(255);
  });

  it("turns a preview's alpha into the mask and the mask into a PNG whose alpha it is", () => {
    const rgba = new Uint8ClampedArray([9, 9, 9, 0, 9, 9, 9, 128, 9, 9, 9, 255, 9, 9, 9, 7, 1, 1, 1, 1, 2, 2, 2, 2]);
    const mask = alphaOf(rgba);
    expect(Array.from(mask)).toEqual([0, 128, 255, 7, 1, 2]);
    const png = decodeMask(encodeMaskPng(mask, 3, 2));
    expect([png.width, png.height]).toEqual([3, 2]);
    expect([0, 1, 2].map((x) => png.alphaAt(x, 0)).concat([0, 1, 2].map((x) => png.alphaAt(x, 1)))).toEqual([0, 128, 255, 7, 1, 2]);
    expect(() => encodeMaskPng(mask, 4, 2)).toThrow();
  });

  // The largest preview: its PNG stays far below the export's limit. The
  // time is logged for the record, not checked.
  it("encodes the mask of a 4096-pixel preview with an erased disc", () => {
    const width = 4096, height = 3072;
    const mask = new Uint8Array(width * height).fill(255);
    dab(mask, width, height, 2048, 1536, 800, "erase");
    const started = performance.now();
    const png = encodeMaskPng(mask, width, height);
    console.info(`mask PNG of ${width}x${height}: ${png.length} bytes in ${Math.round(performance.now() - started)} ms`);
    expect(checkMaskSize(png).length).toBeLessThan(MAX_MASK_BYTES);
    const back = decodeMask(png);
    expect([back.width, back.height]).toEqual([width, height]);
    expect(back.alphaAt(2048, 1536)).toBe(0);
    expect(back.alphaAt(2048 + 790, 1536)).toBe(0);
    expect(back.alphaAt(10, 10)).toBe(255);
    expect(back.alphaAt(2048 + 801, 1536)).toBe(255);
  });

  it("refuses an empty mask and one whose PNG passes 64 MiB", () => {
    expect(() => checkMaskSize(new Uint8Array(0))).toThrow("matting:mask-size-invalid");
    expect(checkMaskSize(new Uint8Array(MAX_MASK_BYTES)).length).toBe(MAX_MASK_BYTES);
    expect(() => checkMaskSize(new Uint8Array(MAX_MASK_BYTES + 1))).toThrow("matting:mask-size-invalid");
  });

  it("shows a download's rounded percentage and ignores the events of other models", () => {
    expect(downloadPercent({ downloaded_bytes: 1, total_bytes: 3 })).toBe(33);
    expect(downloadPercent({ downloaded_bytes: 5, total_bytes: 0 })).toBe(0);
    const running = new Set(["u2net"]);
    let shown = applyDownloadProgress({}, { model_id: "u2net", downloaded_bytes: 50, total_bytes: 200 }, running);
    shown = applyDownloadProgress(shown, { model_id: "other", downloaded_bytes: 200, total_bytes: 200 }, running);
    shown = applyDownloadProgress(shown, { downloaded_bytes: 200, total_bytes: 200 }, running);
    expect(shown).toEqual({ u2net: 25 });
  });

  it("reads the model list and picks the message of each matting error", () => {
    expect(readModels([{ id: "a", display_name: "A", note: "", bytes: 3, installed: true, current: true }, { nope: 1 }, null]))
      .toEqual([{ id: "a", name: "A", note: "", bytes: 3, installed: true, current: true }]);
    expect(readModels({})).toEqual([]);
    expect(failureKey("matting:model-not-installed")).toBe("matting.errors.model-not-installed");
    expect(failureKey("onnxruntime-loader-busy")).toBe("failures.runtimeBusy");
    expect(failureKey("onnxruntime-load-failed:LoadLibraryExW failed")).toBe("failures.runtimeLoad");
    expect(failureKey("x matting:cpu-failed: y")).toBe("matting.errors.cpu-failed");
    expect(failureKey("matting:backends-failed:gpu=[a];cpu=[b]")).toBe("matting.errors.backends-failed");
    expect(failureKey("matting:something-new")).toBe("matting.errors.general");
  });
});

describe("the matting model card", () => {
  it("names and describes the catalogue's model in the page's language, without its product name", async () => {
    const { mattingModelKeys } = await import("../src/tools/matting/matting");
    const { setLang, tr } = await import("../src/shared/i18n/i18n");
    const keys = mattingModelKeys("modnet");
    expect(keys).not.toBeNull();
    setLang("en");
    for (const key of [keys!.name, keys!.note]) {
      expect(tr(key)).not.toMatch(/[\u4e00-\u9fff]/);
      expect(tr(key)).not.toMatch(/modnet/i);
    }
    setLang("zh");
    expect(tr(keys!.name)).toBe("人像抠图");
    expect(tr(keys!.note)).toBe("轻量人像专用，适合证件照");
    expect(mattingModelKeys("other")).toBeNull();
  });
});

describe("model names from the native side", () => {
  it("are cut into runs of one language", async () => {
    const { languageRuns } = await import("../src/tools/matting/matting");
    expect(languageRuns("MODNet 人像精修")).toEqual([{ text: "MODNet ", lang: "en" }, { text: "人像精修", lang: "zh" }]);
    expect(languageRuns("轻量人像专用，适合证件照")).toEqual([{ text: "轻量人像专用，适合证件照", lang: "zh" }]);
    expect(languageRuns("Whisper Base")).toEqual([{ text: "Whisper Base", lang: "en" }]);
  });
});
