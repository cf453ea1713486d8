import { describe, expect, it } from "vitest";
import { translate } from "../src/shared/i18n/i18n";
import { indexLine } from "../src/tools/file_search/index_text";

const en = (key: string, params?: Record<string, string | number>) => translate("en", key, params);

describe("index line", () => {
  it("names every phase the native side reports", () => {
    const cases: [string, string][] = [
      ["unconfigured", "Nothing is chosen to index yet"],
      ["indexing", "Indexing"],
      ["stopped", "Indexing stopped"],
      ["ready", "12"],
    ];
    for (const [phase, part] of cases) {
      expect(indexLine({ phase, indexed: 12 }, en)).toContain(part);
    }
    expect(indexLine({ phase: "stopped", indexed: 0 }, en)).not.toContain("Indexing…");
  });
});
