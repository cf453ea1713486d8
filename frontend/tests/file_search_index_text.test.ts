import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { errorMessageKey } from "../src/client";
import { translate, type TextKey } from "../src/shared/i18n/i18n";
import { indexLine, indexProblems } from "../src/tools/file_search/index_text";
import { messageKey } from "../src/tools/file_search/messages";

const en = (key: string, params?: Record<string, string | number>) => translate("en", key as TextKey, params);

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

describe("index problems", () => {
  it("names the roots left out, what was skipped and why indexing or the accelerator stopped", () => {
    const lines = indexProblems(
      {
        phase: "partial",
        roots: ["/home/u", "/mnt/data"],
        unavailable: ["/mnt/data", "/mnt/gone"],
        skipped: 3,
        error: "file-search:watcher",
        accelerationError: "file-search:service-disconnected",
      },
      en,
    );
    expect(lines).toEqual([
      "Not indexed (cannot be read or watched): /mnt/data, /mnt/gone",
      "3 files or folders could not be read.",
      "Indexing stopped: Changes to files cannot be followed: the change watcher did not start.",
      "The accelerator was not used: The connection to the accelerator was lost.",
    ]);
    expect(indexProblems({ phase: "ready", unavailable: [], skipped: 0, error: null }, en)).toEqual([]);
    expect(indexProblems(null, en)).toEqual([]);
  });
});

describe("file-search messages", () => {
  // Every code the native side can answer, read from its sources.
  const codes = () => {
    const found = new Set<string>();
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (/\.(cpp|h)$/.test(entry.name)) {
          for (const m of readFileSync(path, "utf8").matchAll(/"file-search:([a-z-]+)/g)) found.add(m[1]);
        }
      }
    };
    walk(fileURLToPath(new URL("../../src/native_runtime/file_search", import.meta.url)));
    return [...found].sort();
  };

  it("has a message in both languages for every code", () => {
    const list = codes();
    expect(list).toContain("cache-version");
    expect(list).toContain("watcher");
    for (const code of list) {
      const text = `file-search:${code}`;
      expect(errorMessageKey(text), text).toBe(`errors.file-search.${code}`);
      for (const lang of ["en", "zh"] as const) {
        const key = `errors.file-search.${code}`;
        expect(translate(lang, key as TextKey), `${lang} ${key}`).not.toBe(key);
      }
    }
  });

  it("says that no prompt could be shown when the elevation helper is missing", () => {
    expect(messageKey("file-search:authorization-cancelled:helper-missing")).toBe("errors.file-search.helper-missing");
    expect(messageKey("file-search:authorization-cancelled")).toBe("errors.file-search.authorization-cancelled");
    expect(translate("en", "errors.file-search.helper-missing")).toContain("No administrator prompt");
    expect(translate("zh", "errors.file-search.helper-missing")).not.toBe("errors.file-search.helper-missing");
  });
});
