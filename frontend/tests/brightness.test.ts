import { describe, expect, it } from "vitest";
import { brightnessErrorKey, nearestStep, readScreens } from "../src/tools/brightness/brightness";

describe("screen brightness", () => {
  it("reads screens with their levels sorted and once each, and drops unusable ones", () => {
    expect(readScreens([
      { id: "intel_backlight", value: 43, levels: [100, 0, 43, 14, 43] },
      { id: "no-levels", value: 10, levels: [] },
      { id: 7, value: 1, levels: [1] },
    ])).toEqual([{ id: "intel_backlight", value: 43, levels: [0, 14, 43, 100] }]);
    expect(readScreens([])).toEqual([]);
    expect(readScreens("write")).toEqual([]);
  });

  it.each([
    [[0, 14, 29, 43, 57, 71, 86, 100], 43, 3],
    [[0, 14, 29, 43, 57, 71, 86, 100], 50, 3],
    [[0, 14, 29, 43, 57, 71, 86, 100], 51, 4],
    [[0, 50, 100], 100, 2],
    [[20], 90, 0],
  ])("snaps %j at %d to step %d", (levels, value, step) => expect(nearestStep(levels, value)).toBe(step));

  it.each([["write", "brightness.errors.write"], ["invalid", "brightness.errors.invalid"], ["other", "brightness.errors.general"]])(
    "%s has its message", (code, key) => expect(brightnessErrorKey(code)).toBe(key));
});
