import { beforeEach, describe, expect, it, vi } from "vitest";

const answers: { supported: unknown; fail?: boolean } = { supported: false };
const asked: unknown[] = [];
vi.mock("../src/client", async (original) => ({
  ...(await original<typeof import("../src/client")>()),
  call: async (command: string, args: unknown) => {
    asked.push([command, args]);
    if (answers.fail) throw "unavailable";
    return { supported: answers.supported, style: null };
  },
}));

const { askOfferedTools, listedTools } = await import("../src/tools/catalogue");
const ids = () => listedTools.get().map((t) => t.id);

beforeEach(() => (asked.length = 0));

describe("the system group", () => {
  it("lists the settings panel and brightness, and the taskbar only when the system offers it", async () => {
    expect(ids()).toEqual(expect.arrayContaining(["system-settings", "brightness"]));
    expect(ids()).not.toContain("taskbar");
    for (const [supported, fail, listed] of [[false, false, false], ["true", false, false], [true, true, false], [true, false, true]] as const) {
      answers.supported = supported;
      answers.fail = fail;
      await askOfferedTools();
      expect(ids().includes("taskbar")).toBe(listed);
    }
    expect(asked[0]).toEqual(["advanced_taskbar", { request: { action: "read" } }]);
  });
});
