// The AI panel of the capture editor opens beside the selection it answers
// about, whole on the screen, rather than in a corner of the screen.
import { describe, expect, it } from "vitest";
import { panelBeside } from "../src/pages/screenshot/capture/selection";

const screen = { width: 1920, height: 1080 };
const panel = { width: 380, height: 200 };

describe("the panel beside the selection", () => {
  it("goes on its right, level with its top, when there is room", () => {
    expect(panelBeside({ x: 400, y: 300, width: 500, height: 200 }, panel, screen)).toEqual({ x: 912, y: 300 });
  });

  it("goes on its left when the right has no room", () => {
    expect(panelBeside({ x: 1300, y: 300, width: 500, height: 200 }, panel, screen)).toEqual({ x: 908, y: 300 });
  });

  it("goes below, then above, a selection as wide as the screen", () => {
    expect(panelBeside({ x: 0, y: 100, width: 1920, height: 300 }, panel, screen)).toEqual({ x: 1532, y: 412 });
    expect(panelBeside({ x: 0, y: 700, width: 1920, height: 370 }, panel, screen)).toEqual({ x: 1532, y: 488 });
  });

  it("stays whole on the screen near its edges", () => {
    const at = panelBeside({ x: 100, y: 1000, width: 200, height: 60 }, panel, screen);
    expect(at).toEqual({ x: 312, y: 872 });
    const full = panelBeside({ x: 0, y: 0, width: 1920, height: 1080 }, panel, screen);
    expect(full.x + panel.width).toBeLessThanOrEqual(1912);
    expect(full.y).toBeGreaterThanOrEqual(8);
  });
});
