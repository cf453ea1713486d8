import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeRole, bootRole, type BootDeps } from "../src/pages/screenshot/boot";
import { readContext } from "../src/pages/screenshot/context";
import { FeedbackRevisions } from "../src/pages/screenshot/feedback";
import { screenshotRole } from "../src/pages/screenshot/roles";
import { checkDecodedSize, checkImageBytes, MAX_IMAGE_BYTES } from "../src/pages/screenshot/capture/image_checks";
import { CaptureRoad, STEP_LIMIT_MS, type CaptureDeps, type Picture } from "../src/pages/screenshot/capture/road";
import { handleAt, moveRect, resizeRect, spanRect, windowAt } from "../src/pages/screenshot/capture/selection";
import { ANNOTATION_LIMIT, Annotations, TEXT_LIMIT } from "../src/pages/screenshot/capture/annotations";
import { magnifierSample } from "../src/pages/screenshot/capture/magnifier";
import { zoomAt, clampZoom, MAX_ZOOM } from "../src/pages/screenshot/viewer/zoom";
import { changeOf, Debouncer, panelQuery, showableThumbnail } from "../src/pages/screenshot/history/clipboard";
import { menuItems, MenuTokens, readMenu } from "../src/pages/screenshot/history/menu";
import { appsFromText, dayBounds, historyQuery, settingsProblems } from "../src/tools/clipboard_history/records";
import { screenshotErrorKey, screenshotPlace } from "../src/pages/main/screenshot_events";
import { clipboardFocusedOnly, desktopKeysOnly } from "../src/shared/desktop_session";

const PNG_START = [137, 80, 78, 71, 13, 10, 26, 10];

describe("screenshot roles", () => {
  it.each([
    ["?role=history", "history"],
    ["?role=history-menu", "history-menu"],
    ["?role=viewer", "viewer"],
    ["?role=toast", "toast"],
    ["?role=capture", "capture"],
    ["", "capture"],
    ["?role=other", "capture"],
  ])("%s is %s", (search, role) => expect(screenshotRole(search)).toBe(role));

  it("listens before it boots, with the role's own boot request", async () => {
    const calls: string[] = [];
    const deps: BootDeps = {
      listen: async (event) => {
        await Promise.resolve();
        calls.push(`listen ${event}`);
        return async () => {};
      },
      request: async (request) => {
        calls.push(`request ${JSON.stringify(request)}`);
        return {} as never;
      },
    };
    await subscribeRole("capture", deps, {});
    await bootRole("capture", deps);
    await subscribeRole("history-menu", deps, {});
    await bootRole("history-menu", deps);
    expect(calls).toEqual([
      "listen screenshot-context-changed",
      "listen screenshot-opened",
      "listen screenshot-ended",
      'request {"action":"boot","binary":true}',
      "listen screenshot-context-changed",
      "listen screenshot-menu-opened",
      'request {"action":"menu-boot"}',
    ]);
  });

  it("takes theme and language from the context", () => {
    expect(readContext({ appearance: { mode: "dark" }, theme: "light", lang: "en" }, () => false)).toEqual({ theme: "dark", lang: "en" });
    expect(readContext({ theme: "light", lang: "fr" }, () => true)).toEqual({ theme: "light", lang: "zh" });
    expect(readContext(null, () => true)).toEqual({ theme: "dark", lang: "zh" });
  });
});

describe("toast revisions", () => {
  it("drops a message older than the last shown, and malformed ones", () => {
    const r = new FeedbackRevisions();
    expect(r.accept({ revision: 2, kind: "saved", lang: "en" })).toEqual({ revision: 2, kind: "saved", lang: "en" });
    expect(r.accept({ revision: 1, kind: "copied", lang: "en" })).toBeNull();
    // The same revision again (a second boot) shows again.
    expect(r.accept({ revision: 2, kind: "saved", lang: "de" })).toEqual({ revision: 2, kind: "saved", lang: "zh" });
    expect(r.accept({ revision: 3, kind: "deleted", lang: "en" })).toBeNull();
    expect(r.accept({ revision: "4", kind: "copied" })).toBeNull();
    expect(r.accept({ revision: 5, kind: "orderSaved" })?.revision).toBe(5);
  });
});

describe("capture image checks", () => {
  const png = (length: number) => {
    const bytes = new Uint8Array(length);
    bytes.set(PNG_START.slice(0, Math.min(8, length)));
    return bytes;
  };
  it.each([
    ["too short", png(7)],
    ["too long", png(MAX_IMAGE_BYTES + 1)],
    ["not a PNG", new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9])],
    ["not bytes", "data"],
    ["numbers out of range", [...PNG_START, 300]],
  ])("refuses %s", (_, answer) => {
    expect(() => checkImageBytes(answer)).toThrow("screenshot:invalid-image");
  });
  it("accepts the smallest PNG start, an ArrayBuffer and a number array", () => {
    expect(checkImageBytes(png(8).buffer).length).toBe(8);
    expect(checkImageBytes(PNG_START).length).toBe(8);
    expect(checkImageBytes(png(MAX_IMAGE_BYTES)).length).toBe(MAX_IMAGE_BYTES);
  });
  it("wants exactly the desktop's size", () => {
    const bounds = { x: -10, y: 0, width: 300, height: 200 };
    expect(() => checkDecodedSize(300, 200, bounds)).not.toThrow();
    expect(() => checkDecodedSize(300, 201, bounds)).toThrow("screenshot:invalid-image");
  });
});

describe("capture road", () => {
  afterEach(() => vi.useRealTimers());

  function road(reply: unknown, options: { image?: unknown; picture?: Picture; hang?: string } = {}) {
    const requests: unknown[] = [];
    let clock = 0;
    const presented: unknown[] = [];
    const deps: CaptureDeps = {
      request: async (request) => {
        requests.push(request);
        if (options.hang === request.action) return new Promise(() => {});
        return (request.action === "boot" ? reply : null) as never;
      },
      fetchImage: async () => options.image ?? new Uint8Array([...PNG_START, 0, 0]),
      decode: async () => options.picture ?? { width: 4, height: 2, source: {} as CanvasImageSource },
      loadEditor: async () => {
        clock += 5;
      },
      present: async (capture) => {
        presented.push(capture);
        clock += 3;
      },
      applyContext: () => {},
      now: () => clock,
      setTimer: (ms, run) => setTimeout(run, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    };
    return { road: new CaptureRoad(deps), requests, presented };
  }
  const session = { session: 7, desktop: { bounds: { x: 0, y: 0, width: 4, height: 2 }, windows: [] }, imageBytes: 10 };

  it("warms up and reports prepared when there is no session", async () => {
    const { road: r, requests } = road({ context: null, prepared: true });
    expect(await r.boot()).toEqual({ kind: "prepared" });
    expect(requests.map((q) => (q as { action: string }).action)).toEqual(["boot", "prepared"]);
  });

  it("fetches the picture, shows the editor, then sends ready with the timing", async () => {
    const { road: r, requests, presented } = road(session);
    const outcome = await r.boot();
    expect(outcome.kind).toBe("ready");
    expect(presented).toHaveLength(1);
    expect(requests.at(-1)).toEqual({ action: "ready", session: 7, timing: { boot: 0, module: 5, editor: 8, ready: 8 } });
  });

  it.each([
    ["bytes that are no PNG", { image: new Uint8Array(20) }],
    ["a picture of another size", { picture: { width: 5, height: 2, source: {} as CanvasImageSource } }],
  ])("fails %s with invalid-image and cancels", async (_, options) => {
    const { road: r, requests, presented } = road(session, options);
    expect(await r.boot()).toEqual({ kind: "failed", error: "screenshot:invalid-image" });
    expect(presented).toHaveLength(0);
    expect(requests.at(-1)).toEqual({ action: "cancel", session: 7 });
  });

  it("bounds every step and cancels the session", async () => {
    vi.useFakeTimers();
    const { road: r, requests } = road(session, { hang: "ready" });
    const outcome = r.boot();
    await vi.advanceTimersByTimeAsync(STEP_LIMIT_MS);
    expect(await outcome).toEqual({ kind: "failed", error: "screenshot:window-failed" });
    expect(requests.at(-1)).toEqual({ action: "cancel", session: 7 });
  });

  it("ends a superseded boot as expired without cancelling", async () => {
    const { road: r, requests } = road(session);
    const first = r.boot();
    const second = r.boot();
    expect(await first).toEqual({ kind: "failed", error: "screenshot:expired" });
    expect((await second).kind).toBe("ready");
    expect(requests.filter((q) => (q as { action: string }).action === "cancel")).toEqual([]);
  });
});

describe("capture selection", () => {
  it("spans two points in whole pixels inside the picture", () => {
    expect(spanRect(10.4, 20.6, 5, 2, 100, 100)).toEqual({ x: 5, y: 2, width: 6, height: 19 });
    expect(spanRect(-5, -5, 150, 50, 100, 80)).toEqual({ x: 0, y: 0, width: 100, height: 50 });
  });
  it("resizes by a handle and turns over past the opposite side", () => {
    const r = { x: 10, y: 10, width: 20, height: 20 };
    expect(resizeRect(r, "se", 40, 50, 100, 100)).toEqual({ x: 10, y: 10, width: 30, height: 40 });
    expect(resizeRect(r, "e", 5, 99, 100, 100)).toEqual({ x: 5, y: 10, width: 5, height: 20 });
    expect(handleAt(r, 31, 9, 3)).toBe("ne");
    expect(handleAt(r, 20, 20, 3)).toBeNull();
  });
  it("moves inside the picture", () => {
    expect(moveRect({ x: 10, y: 10, width: 20, height: 20 }, 200, -50, 100, 100)).toEqual({ x: 80, y: 0, width: 20, height: 20 });
  });
  it("snaps to the smallest window under the pointer, in picture pixels", () => {
    const bounds = { x: -100, y: 0, width: 400, height: 300 };
    const windows = [
      { x: -100, y: 0, width: 400, height: 300 },
      { x: 0, y: 50, width: 100, height: 80 },
      { x: 250, y: 250, width: 200, height: 200 },
    ];
    expect(windowAt(windows, bounds, 150, 60)).toEqual({ x: 100, y: 50, width: 100, height: 80 });
    expect(windowAt(windows, bounds, 360, 260)).toEqual({ x: 350, y: 250, width: 50, height: 50 });
    expect(windowAt([], bounds, 1, 1)).toBeNull();
  });
  it("keeps the magnifier's square inside the picture", () => {
    expect(magnifierSample(0, 0, 100, 100)).toEqual({ x: 0, y: 0, size: 15, cx: 0, cy: 0 });
    expect(magnifierSample(99.5, 50, 100, 100)).toEqual({ x: 85, y: 43, size: 15, cx: 14, cy: 7 });
  });
});

describe("annotations", () => {
  const mark = { tool: "rect" as const, color: "#000", width: 3, points: [{ x: 0, y: 0 }, { x: 5, y: 5 }] };
  it("undoes and redoes; a new mark drops the redo steps", () => {
    const a = new Annotations();
    a.add(mark);
    a.add({ ...mark, tool: "line" });
    a.undo();
    expect(a.items.map((m) => m.tool)).toEqual(["rect"]);
    a.redo();
    expect(a.items.map((m) => m.tool)).toEqual(["rect", "line"]);
    a.undo();
    a.add({ ...mark, tool: "step", step: a.nextStep() });
    expect(a.canRedo).toBe(false);
    expect(a.nextStep()).toBe(2);
  });
  it("has its limits", () => {
    const a = new Annotations();
    expect(() => a.add({ ...mark, tool: "text", text: "x".repeat(TEXT_LIMIT + 1) })).toThrow("screenshot:text-overflow");
    for (let i = 0; i < ANNOTATION_LIMIT; i++) a.add(mark);
    expect(() => a.add(mark)).toThrow("screenshot:annotation-limit");
  });
});

describe("viewer zoom", () => {
  it("keeps the point under the pointer and its bounds", () => {
    const v = zoomAt({ zoom: 1, x: 0, y: 0 }, 2, 100, 50);
    expect(v).toEqual({ zoom: 2, x: -100, y: -50 });
    expect(clampZoom(100)).toBe(MAX_ZOOM);
  });
});

describe("history panel", () => {
  afterEach(() => vi.useRealTimers());

  it("reloads once, 100 ms after the last change of a burst", async () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const reloads = new Debouncer(100, run);
    reloads.trigger();
    await vi.advanceTimersByTimeAsync(60);
    reloads.trigger();
    await vi.advanceTimersByTimeAsync(99);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    reloads.trigger();
    reloads.cancel();
    await vi.advanceTimersByTimeAsync(200);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("asks for the first 20 in the user's order", () => {
    expect(panelQuery("abc", "image")).toEqual({ ordered: true, limit: 20, search: "abc", kind: "image" });
    expect(changeOf({ recordId: 3, library: true })).toEqual({ library: true });
    expect(changeOf(7)).toEqual({ library: false });
    expect(showableThumbnail("data:image/jpeg;base64,xx")).toBeNull();
  });
});

describe("history menu", () => {
  it.each([
    [{ token: 3, entryId: null, kind: "" }, ["toggle", "main", "open", "monitor", "hide", "close"]],
    [{ token: 3, entryId: 7, kind: "text" }, ["view", "copy", "note", "phrase-add", "delete"]],
    [{ token: 3, entryId: 7, kind: "image" }, ["view", "copy", "note", "delete"]],
    [{ token: 3, entryId: 7, kind: "phrase" }, ["view", "copy", "phrase-edit", "delete"]],
  ])("items of %j", (menu, items) => {
    expect(menuItems(readMenu(menu)!)).toEqual(items);
  });

  it("sends menu-ready once per token and answers with the token", async () => {
    const sent: unknown[] = [];
    const tokens = new MenuTokens(async (request) => {
      sent.push(request);
    });
    await tokens.opened(readMenu({ token: 5, entryId: 7, kind: "text" }));
    await tokens.opened(readMenu({ token: 5, entryId: 7, kind: "text" }));
    await tokens.select("copy");
    await tokens.select("copy"); // the menu is gone: nothing more
    await tokens.opened(readMenu({ token: 6 }));
    await tokens.dismiss(true);
    expect(sent).toEqual([
      { action: "menu-ready", token: 5 },
      { action: "menu-select", token: 5, selected: "copy" },
      { action: "menu-ready", token: 6 },
      { action: "menu-dismiss", token: 6, focusParent: true },
    ]);
    expect(readMenu({ token: 0 })).toBeNull();
  });

  it("ignores an expired menu but not other failures", async () => {
    const expired = new MenuTokens(async () => {
      throw new Error("screenshot:expired");
    });
    await expect(expired.opened(readMenu({ token: 2 }))).resolves.toBeUndefined();
    const broken = new MenuTokens(async () => {
      throw new Error("screenshot:window-failed");
    });
    await expect(broken.opened(readMenu({ token: 2 }))).rejects.toThrow("window-failed");
  });
});

describe("clipboard tool records", () => {
  const filters = { search: "a", kind: "text" as const, favorites: true, from: "", to: "", ordered: false };
  it("pages by before and snapshot, except in manual order", () => {
    expect(historyQuery(filters, null)).toEqual({ search: "a", kind: "text", favorites: true });
    expect(historyQuery(filters, { before: 40, snapshot: 90 })).toEqual({ search: "a", kind: "text", favorites: true, before: 40, snapshot: 90 });
    expect(historyQuery({ ...filters, ordered: true }, { before: 40, snapshot: 90 })).toEqual({
      search: "a",
      kind: "text",
      favorites: true,
      ordered: true,
    });
  });
  it("takes whole local days", () => {
    const { from, to } = dayBounds("2026-03-02", "2026-03-02");
    expect(to! - from!).toBe(86400000 - 1);
    expect(new Date(from!).getHours()).toBe(0);
    expect(dayBounds("", "nonsense")).toEqual({});
  });
  it("checks the settings record as the native side would", () => {
    const ok = { text: true, images: true, files: true, resumeOnLaunch: false, retentionDays: 7, maxRecords: 2000, maxMegabytes: 256, excludedApps: ["a.exe"] };
    expect(settingsProblems(ok)).toEqual([]);
    expect(settingsProblems({ ...ok, retentionDays: 0, maxRecords: 10001, maxMegabytes: 32.5 })).toEqual([
      "clipboard.settings.range.retentionDays",
      "clipboard.settings.range.maxRecords",
      "clipboard.settings.range.maxMegabytes",
    ]);
    expect(settingsProblems({ ...ok, excludedApps: ["bin/x"] })).toEqual(["clipboard.settings.badApp"]);
    expect(settingsProblems({ ...ok, excludedApps: Array(101).fill("a") })).toEqual(["clipboard.settings.tooManyApps"]);
    expect(appsFromText(" a.exe\n\n b ")).toEqual([" a.exe", " b "]);
  });
  it("follows the screenshot windows in main", () => {
    expect(screenshotPlace("settings")).toEqual({ page: "settings", section: "screenshot" });
    expect(screenshotPlace("clipboard-history")).toEqual({ page: "tool", tool: "clipboard-history" });
    expect(screenshotPlace("elsewhere")).toBeNull();
    expect(screenshotErrorKey("screenshot:shortcut-conflict")).toBe("errors.screenshot.shortcut-conflict");
    expect(screenshotErrorKey("clipboard:worker-failed")).toBe("errors.screenshot.general");
    expect(screenshotErrorKey("screenshot:capture-refused")).toBe("errors.screenshot.capture-refused");
    expect(screenshotErrorKey("screenshot:capture-unavailable")).toBe("errors.screenshot.capture-unavailable");
  });

  it("tells the desktop's own keys and a focused-only clipboard from the session's facilities", () => {
    const facilities = {
      session: "wayland", desktop: "GNOME", screenCapture: "portal", clipboard: "focused", globalShortcuts: "command-line",
      captureCommand: "plovarix-desktop --capture", clipboardCommand: "plovarix-desktop --clipboard", searchCommand: "plovarix-desktop --search",
    };
    expect(desktopKeysOnly(facilities)).toBe(true);
    expect(clipboardFocusedOnly(facilities)).toBe(true);
    const x11 = { ...facilities, session: "x11", clipboard: "x11", globalShortcuts: "x11", screenCapture: "x11" };
    expect(desktopKeysOnly(x11)).toBe(false);
    expect(clipboardFocusedOnly(x11)).toBe(false);
    expect(desktopKeysOnly({ ...facilities, globalShortcuts: "portal" })).toBe(false);
    expect(desktopKeysOnly(null)).toBe(false);
  });
});
