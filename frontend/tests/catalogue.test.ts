import { describe, expect, it } from "vitest";
import { TOOL_GROUPS, TOOLS } from "../src/tools/catalogue";

describe("tool catalogue", () => {
  it("lists the tools group by group, so the sidebar matches the home page", () => {
    const ranks = TOOLS.map((tool) => TOOL_GROUPS.indexOf(tool.group));
    expect(ranks.every((rank) => rank >= 0)).toBe(true);
    expect(ranks).toEqual([...ranks].sort((a, b) => a - b));
  });
});
