import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { setLang } from "../src/shared/i18n/i18n";
import { showInFolder } from "../src/shared/reveal";

afterEach(() => setLang("zh"));

describe("showing a result in its folder", () => {
  it("asks open_path for the path itself, so a file is shown selected", async () => {
    const calls: unknown[] = [];
    const failure = await showInFolder("/home/ann/PlovArix/Icons/icons_1.zip", async (command, args) => {
      calls.push([command, args]);
      return null;
    });
    expect(failure).toBeNull();
    expect(calls).toEqual([["open_path", { path: "/home/ann/PlovArix/Icons/icons_1.zip" }]]);
  });

  it.each([
    ["Path does not exist", "en", "It is not there: it was moved or deleted, or has not been made yet."],
    ["Path does not exist", "zh", "找不到它：可能已被移动或删除，或尚未生成。"],
    ["Could not select file in containing folder", "en", "The file manager could not show the file in its folder."],
    ["Could not open folder", "zh", "文件管理器无法打开该文件夹。"],
    ["Path must be absolute", "en", "Only a full path can be shown."],
    ["Path must be a file or folder", "en", "Only files and folders can be shown, not links."],
    ["Could not open file location", "en", "The file manager could not show this."],
    ["Command open_path is not built yet", "en", "The file manager could not show this."],
    ["Command open_path is not built yet", "zh", "文件管理器无法显示该位置。"],
    ["desktop:desktop-only", "en", "This works only in the PlovArix desktop program."],
  ] as const)("%s shows the tool's own message in %s", async (answer, lang, message) => {
    setLang(lang);
    expect(await showInFolder("/x/y.png", () => Promise.reject(answer))).toBe(message);
  });

  // Every "Open folder" / "Show in folder" goes through the one helper, which
  // always reports a failure; no page offers to start a file itself.
  it("is the only place that reveals", () => {
    const root = fileURLToPath(new URL("../src", import.meta.url));
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(ts|svelte)$/.test(name) && !path.endsWith(join("shared", "reveal.ts"))) {
          if (/["']open_path["']|["']reveal_in_folder["']/.test(readFileSync(path, "utf8"))) offenders.push(path.slice(root.length));
        }
      }
    };
    walk(root);
    expect(offenders).toEqual([]);
  });
});
