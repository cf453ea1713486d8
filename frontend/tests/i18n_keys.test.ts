// Every text of the dictionaries is reached from the pages: by its key
// written out, or by a key template (`tools.${id}.name`) whose fixed parts it
// fits. A text no page can reach is reported, so it is removed with the last
// page that used it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { keysOf } from "../src/shared/i18n/i18n";

const SOURCE = resolve(fileURLToPath(new URL(".", import.meta.url)), "../src");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(name) ? [path] : [];
  });
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// What the sources can name: whole keys in quotes, and key templates.
function reachable(texts: string[]): { literals: Set<string>; templates: RegExp[] } {
  const literals = new Set<string>();
  const templates: RegExp[] = [];
  for (const text of texts) {
    for (const m of text.matchAll(/["'`]([A-Za-z][\w-]*(?:\.[\w-]*)+)["'`]/g)) literals.add(m[1]);
    for (const m of text.matchAll(/`([^`]*\$\{[^`]*)`/g)) {
      const parts = m[1].split(/\$\{(?:[^{}]|\{[^{}]*\})*\}/);
      if (!/^[A-Za-z][\w-]*\./.test(parts[0])) continue;
      templates.push(new RegExp("^" + parts.map(escape).join(".*") + "$"));
    }
  }
  return { literals, templates };
}

describe("dictionary keys", () => {
  it("are all reached from the pages", () => {
    const { literals, templates } = reachable(sources(SOURCE).map((path) => readFileSync(path, "utf8")));
    const dead = keysOf("en").filter((key) => !literals.has(key) && !templates.some((t) => t.test(key)));
    expect(dead).toEqual([]);
  });

  it("finds written-out keys and template keys", () => {
    const { literals, templates } = reachable(['tr("a.b")', "$t(`tools.${tool.id}.name`)", "`plain ${x}`"]);
    expect([...literals]).toEqual(["a.b"]);
    expect(templates.map((t) => t.test("tools.icons.name"))).toEqual([true]);
    expect(templates[0].test("tools.icons.summary")).toBe(false);
  });
});
