import { describe, expect, it } from "vitest";
import {
  alphaOf, applyDownloadProgress, checkMaskSize, dab, downloadPercent, MAX_MASK_BYTES, maskPixels, mattingMessageKey, mattingRequestId,
  previewMaxSize, readModels, stroke,
} from "../src/tools/matting/matting";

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

  it("turns a preview's alpha into the mask and the mask into the PNG's pixels", () => {
    const rgba = new Uint8ClampedArray([9, 9, 9, 0, 9, 9, 9, 128, 9, 9, 9, 255]);
    const mask = alphaOf(rgba);
    expect(Array.from(mask)).toEqual([0, 128, 255]);
    expect(Array.from(maskPixels(mask))).toEqual([255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255]);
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
    expect(mattingMessageKey("matting:model-not-installed")).toBe("matting.errors.modelMissing");
    expect(mattingMessageKey("onnxruntime-loader-busy")).toBe("matting.errors.runtimeMissing");
    expect(mattingMessageKey("x matting:cpu-failed: y")).toBe("matting.errors.backends");
    expect(mattingMessageKey("matting:output-collision")).toBe("matting.errors.general");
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
