// English texts agree with their counts: "1 file", "2 files", never
// "file(s)"; the Chinese ones have no plural and read the same for any count.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keysOf, lookup, translate, type TextKey } from "../src/shared/i18n/i18n";

describe("plural forms", () => {
  it("pick the form for one and for any other count", () => {
    expect(translate("en", "batchRename.run" as TextKey, { count: 1 })).toBe("Rename 1 file");
    expect(translate("en", "batchRename.run" as TextKey, { count: 2 })).toBe("Rename 2 files");
    expect(translate("en", "batchRename.run" as TextKey, { count: 0 })).toBe("Rename 0 files");
    expect(translate("en", "batchRename.run" as TextKey, { count: "1,000" })).toBe("Rename 1,000 files");
    expect(translate("en", "duplicates.chosen" as TextKey, { count: 1, size: "4 KB", groups: 3 })).toBe(
      "1 copy chosen (4 KB) in 3 groups",
    );
    expect(translate("zh", "batchRename.run" as TextKey, { count: 1 })).not.toMatch(/[|{}]/);
  });

  it("leave no word with an optional plural ending in English", () => {
    const sloppy = keysOf("en")
      .map((key) => lookup("en", key) ?? "")
      .filter((text) => /[A-Za-z]\(s\)|\(es\)/.test(text));
    expect(sloppy).toEqual([]);
  });

  it("give every count-bearing English noun a form for one", () => {
    // A placeholder directly followed by a plural noun reads "1 files" at one.
    const nouns = /\{(count|total|max|pages|indexed|files|groups|entries|seconds)\} (files|pages|entries|documents|images|items|groups|lines|seconds|folders|results)\b/;
    const found = keysOf("en").filter((key) => nouns.test(lookup("en", key) ?? ""));
    expect(found).toEqual([]);
  });

  it("keep both dictionaries free of plural syntax in Chinese", () => {
    const zh = readFileSync(new URL("../src/shared/i18n/zh.json", import.meta.url), "utf8");
    expect(zh).not.toMatch(/\{\w+\|/);
  });
});
