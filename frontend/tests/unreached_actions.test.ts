import { describe, expect, it, vi } from "vitest";
import { PanelMenu } from "../src/pages/screenshot/history/menu";
import { clearHistory } from "../src/tools/clipboard_history/records";
import { RUNTIME_COMMANDS, RUNTIMES, runtimeAvailable } from "../src/shared/runtimes";
import { translate } from "../src/shared/i18n/i18n";

describe("runtime availability", () => {
  it.each([
    ["ffmpeg", "check_ffmpeg"],
    ["libreoffice", "is_libreoffice_runtime_available"],
  ] as const)("%s is asked with %s", async (which, command) => {
    const asked: string[] = [];
    expect(await runtimeAvailable(which, async (c) => (asked.push(c), true))).toBe(true);
    expect(asked).toEqual([command]);
  });
  it.each([[false], [null], ["yes"]])("an answer of %j counts as missing", async (answer) => {
    expect(await runtimeAvailable("ffmpeg", async () => answer)).toBe(false);
  });
  it("asks the native side through the client by default", async () => {
    const asked: unknown[] = [];
    vi.stubGlobal("window", {
      __PLOVARIX_IPC__: { invoke: async (cmd: string, args: unknown) => (asked.push([cmd, args]), true), listen: async () => async () => {} },
    });
    try {
      expect(await runtimeAvailable("ffmpeg")).toBe(true);
      expect(asked).toEqual([["check_ffmpeg", {}]]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
  it("a failed check counts as missing", async () => {
    expect(await runtimeAvailable("libreoffice", () => Promise.reject("worker failed"))).toBe(false);
  });
  it("tells in both languages how to install what cannot be downloaded", () => {
    for (const which of RUNTIMES) {
      expect(RUNTIME_COMMANDS[which].available).toBeTruthy();
      for (const lang of ["en", "zh"] as const) expect(translate(lang, `runtimeSetup.${which}Install`)).toContain("apt install");
    }
  });
});

describe("the history panel's menu", () => {
  const recorder = () => {
    const sent: unknown[] = [];
    return { sent, send: async (r: { action: string } & Record<string, unknown>) => void sent.push(r) };
  };
  it("makes the menu window ready ahead of a right click", async () => {
    const r = recorder();
    new PanelMenu(r.send).prepare();
    expect(r.sent).toEqual([{ action: "prepare-history-menu" }]);
  });
  it("closes a menu it opened when the panel moves on, once", async () => {
    const r = recorder();
    const menu = new PanelMenu(r.send);
    menu.dismiss();
    expect(r.sent).toEqual([]);
    await menu.show({ action: "history-menu", toggle: true });
    menu.dismiss();
    menu.dismiss();
    expect(r.sent).toEqual([{ action: "history-menu", toggle: true }, { action: "dismiss-history-menu" }]);
  });
  it("has nothing to close once the menu answered with a choice", async () => {
    const r = recorder();
    const menu = new PanelMenu(r.send);
    await menu.show({ action: "history-menu", toggle: true });
    menu.closed();
    menu.dismiss();
    expect(r.sent).toHaveLength(1);
  });
  it("keeps nothing open when the menu could not be opened", async () => {
    const sent: unknown[] = [];
    const menu = new PanelMenu(async (r) => {
      sent.push(r);
      if (r.action === "history-menu") throw "screenshot:busy";
    });
    await expect(menu.show({ action: "history-menu", toggle: true })).rejects.toBe("screenshot:busy");
    menu.dismiss();
    expect(sent).toHaveLength(1);
  });
});

describe("clearing the clipboard history", () => {
  const t = (key: string) => key;
  it.each([
    [true, false, []],
    [false, false, []],
    [true, true, [{ action: "clear", includeFavorites: true }]],
    [false, true, [{ action: "clear", includeFavorites: false }]],
  ] as const)("with favourites %s and the answer %s sends %j", async (includeFavorites, answer, expected) => {
    const sent: unknown[] = [];
    const asked: string[] = [];
    const ran = await clearHistory(
      includeFavorites,
      { ask: async (q) => (asked.push(q), answer), request: async (r) => void sent.push(r) },
      t,
    );
    expect(ran).toBe(answer);
    expect(sent).toEqual(expected);
    expect(asked).toEqual([includeFavorites ? "clipboard.clearAllAsk" : "clipboard.clearAsk"]);
  });
  it("clears nothing when the question could not be shown", async () => {
    const sent: unknown[] = [];
    expect(await clearHistory(false, { ask: () => Promise.reject("no dialogs"), request: async (r) => void sent.push(r) }, t)).toBe(false);
    expect(sent).toEqual([]);
  });
});
