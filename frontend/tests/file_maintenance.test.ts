import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { diskAnswer, layoutMap, mapInput, neighbour, pagePage, pageSummary, readProgress, type DiskPage } from "../src/tools/disk_space/disk_map";
import { applyStrategy, canChoose, chosenTotals, filesIn, groupChosen, groupHeight, groupOffsets, inSlices, nextCall, readGroup, readGroups, selections, setChosen, setKeeper, visibleRange, withoutMoved, ALL_TYPES, type DuplicateGroup } from "../src/tools/duplicate_files/duplicates";
import { DEFAULT_RULES, isSafeFileName, newName, numberText, preview, renameEntries, type RenameRules } from "../src/tools/batch_rename/rename_rules";
import { adviceText, ADVICE_EN, chunks } from "../src/tools/large_files/large_files";
import { connectionName, diagonalInches, hex4, listAdapters, listMonitors, listScreens } from "../src/tools/hardware/gpu_display";
import { readGpuDisplayInfo } from "../src/client/generated/readers";
import { AnswerShapeError } from "../src/client/shape";
import { readByteTotal } from "../src/tools/shared/native_bytes";
import { chineseSentence } from "../src/tools/shared/native_sentences";

const HERE = fileURLToPath(new URL(".", import.meta.url));

describe("byte totals", () => {
  it.each([
    ["0", 0, false],
    ["1", 1, false],
    ["9007199254740991", 9007199254740991, false],
    ["9007199254740993", 9007199254740992, true],
    ["18446744073709551615", 18446744073709551615, true],
    ["00000000000000000001", 1, false],
    [0, 0, false],
    [4096, 4096, false],
    [2 ** 60, 2 ** 60, true],
  ] as const)("%j reads as %d", (raw, value, lowerBound) => {
    expect(readByteTotal(raw)).toEqual({ value, lowerBound });
  });
  it.each(["", "18446744073709551616", "123456789012345678901", "-1", "1.5", " 1", "1e3", "0x10", -1, 1.5, NaN, Infinity, null, true, {}])(
    "%j is disk:result", (raw) => {
      expect(() => readByteTotal(raw)).toThrow("disk:result");
    });
});

// Nodes and pages as the children action answers them; a figure of another
// kind (`bytes: "12x"`) is there to be refused.
const node = (id: number, name: string, bytes: number | string, kind = "directory", parent: number | null = 0) =>
  ({ id, parent, name, path: "/r/" + name, kind, bytes, logicalBytes: 0, files: 1, directories: 0, duplicate: false, partial: false, reason: null });

function page(tiles: ReturnType<typeof node>[], otherCount: number, otherBytes: number | string, zeroCount: number): DiskPage {
  return pagePage(diskAnswer("children", {
    jobId: "j", node: node(0, "r", 1000, "directory", null), breadcrumbs: [node(0, "r", 1000, "directory", null)], items: tiles,
    total: tiles.length + otherCount + zeroCount, offset: 0, limit: 100, tiles, otherBytes, otherCount, zeroCount,
  }));
}

describe("disk map", () => {
  it("draws the tiles and one tile for the rest; every child is accounted for", () => {
    const p = page([node(1, "big", 600), node(2, "mid", 300, "file")], 5, 100, 3);
    const input = mapInput(p);
    expect(input.entries.map((e) => e.key)).toEqual(["n1", "n2", "other"]);
    expect(input.entries[2]).toMatchObject({ node: null, bytes: 100, count: 5 });
    expect(input.accounted).toBe(p.total);
    const tiles = layoutMap(input, 400, 300);
    expect(tiles.map((t) => t.key)).toEqual(["n1", "n2", "other"]);
    for (const t of tiles) {
      expect(t.x).toBeGreaterThanOrEqual(0);
      expect(t.y).toBeGreaterThanOrEqual(0);
      expect(t.x + t.width).toBeLessThanOrEqual(400);
      expect(t.y + t.height).toBeLessThanOrEqual(300);
    }
    // Areas follow the sizes (padding and rounding aside).
    const area = (i: number) => tiles[i].width * tiles[i].height;
    expect(area(0) / area(1)).toBeGreaterThan(1.6);
    expect(area(0) / area(1)).toBeLessThan(2.4);
    expect(tiles[0].share).toBeCloseTo(0.6);
  });

  it("leaves out the rest tile when nothing is left, and draws nothing for an empty folder", () => {
    expect(mapInput(page([node(1, "a", 5)], 0, 0, 2)).entries).toHaveLength(1);
    const empty = page([], 0, 0, 4);
    expect(mapInput(empty)).toEqual({ entries: [], accounted: 4 });
    expect(layoutMap(mapInput(empty), 400, 300)).toEqual([]);
  });

  it("refuses a page whose figures are not byte totals", () => {
    expect(() => page([node(1, "a", "12x")], 0, 0, 0)).toThrow("disk:result");
    expect(() => page([node(1, "a", 1)], 0, -4, 0)).toThrow("disk:result");
    expect(() => page([node(1, "a", 1, "socket")], 0, 0, 0)).toThrow("disk:result");
    expect(() => page([{ ...node(1, "a", 1), files: undefined } as never], 0, 0, 0)).toThrow("disk:result");
  });

  it("reads a scan's summary as the start action answers it", () => {
    const summary = pageSummary(diskAnswer("start", {
      jobId: "j", root: node(0, "r", 1000, "directory", null), files: 3, directories: 1, entries: 4, hardLinks: 0, links: 1, skipped: 1,
      issueCount: 1, issues: [{ path: "/r/locked", reason: "permission" }], cancelled: false, partial: true, limitReason: null, elapsedMs: 12,
    }));
    expect(summary).toMatchObject({ jobId: "j", links: 1, issueCount: 1, issues: [{ path: "/r/locked", reason: "permission" }], partial: true, limitReason: null });
    expect(summary.root.bytes).toEqual({ value: 1000, lowerBound: false });
    expect(diskAnswer("cancel", { accepted: true })).toEqual({ accepted: true });
    expect(() => diskAnswer("release", {})).toThrow("disk:result");
  });

  it("moves between tiles with the arrow keys", () => {
    const tiles = layoutMap(mapInput(page([node(1, "a", 500), node(2, "b", 300), node(3, "c", 200)], 0, 0, 0)), 400, 300);
    const right = neighbour(tiles, 0, "right");
    expect(right).not.toBe(0);
    expect(tiles[right].x).toBeGreaterThan(tiles[0].x);
    expect(neighbour(tiles, 0, "left")).toBe(0);
  });

  it("keeps only the running job's progress with figures that read", () => {
    const good = { jobId: "j1", files: 3, directories: 1, entries: 4, bytes: "4096", skipped: 0, currentPath: "/r", elapsedMs: 9 };
    expect(readProgress("j1", good)).toMatchObject({ files: 3, bytes: { value: 4096, lowerBound: false }, currentPath: "/r" });
    expect(readProgress("j1", { ...good, bytes: 4096 })?.bytes.value).toBe(4096);
    expect(readProgress("j2", good)).toBeNull();
    for (const bad of [{ bytes: "4 KB" }, { bytes: -1 }, { bytes: null }, { files: "3" }, { directories: NaN }, { entries: "4" }]) {
      expect(readProgress("j1", { ...good, ...bad })).toBeNull();
    }
    expect(readProgress("j1", null)).toBeNull();
  });
});

describe("batch rename rules", () => {
  const rules = (patch: Partial<RenameRules>): RenameRules => ({ ...DEFAULT_RULES, ...patch });

  it("applies the rules in order: replace, prefix and suffix, numbering, case, extension", () => {
    const all = rules({ find: "img", replace: "Photo", prefix: "x-", suffix: "-y", numbering: true, pattern: "_{n}", start: 7, padding: 3, letterCase: "lower", extension: "change", newExtension: ".JPEG" });
    expect(newName("IMG_12.png", 0, all)).toBe("x-photo_12-y_007.JPEG");
    expect(newName("IMG_12.png", 2, all)).toBe("x-photo_12-y_009.JPEG");
    expect(newName("a.b.txt", 0, rules({ find: "a.b", replace: "c" }))).toBe("c.txt");
    expect(newName("aaa.txt", 0, rules({ find: "A", replace: "b", caseSensitive: true }))).toBe("aaa.txt");
    expect(newName("2024-05-01 trip.jpg", 0, rules({ find: "(\\d+)-(\\d+)-(\\d+)", replace: "$3.$2.$1", regex: true }))).toBe("01.05.2024 trip.jpg");
    expect(newName("a.txt", 0, rules({ find: "(", regex: true, replace: "x" }))).toBe("a.txt");
    expect(newName("my holiday photo.jpg", 0, rules({ letterCase: "title" }))).toBe("My Holiday Photo.jpg");
    expect(newName("README", 0, rules({ extension: "change", newExtension: "md" }))).toBe("README.md");
    expect(newName("notes.txt", 0, rules({ extension: "change", newExtension: "" }))).toBe("notes");
  });

  it("numbers with the pattern's own width or the padding", () => {
    const numbering = { pattern: "trip_{n:02}", start: 1, step: 1, padding: 4 };
    expect([0, 1, 2].map((i) => numberText(numbering, i))).toEqual(["trip_01", "trip_02", "trip_03"]);
    expect(numberText({ ...numbering, pattern: "{n}" }, 0)).toBe("0001");
    expect(numberText({ ...numbering, pattern: "part" }, 0)).toBe("part0001");
    expect(numberText({ pattern: "{n}", start: 10, step: -5, padding: 2 }, 3)).toBe("-05");
    const files = ["/p/DSC1.jpg", "/p/DSC2.jpg", "/p/DSC3.jpg"];
    expect(preview(files, rules({ numbering: true, pattern: "trip_{n:02}", position: "replace" })).map((r) => r.newName))
      .toEqual(["trip_01.jpg", "trip_02.jpg", "trip_03.jpg"]);
  });

  it("marks unchanged names, refused names and targets that collide, and sends only clean batches", () => {
    const rows = preview(["/p/a.txt", "/p/B.txt", "/q/b.txt", "/p/c.txt"], rules({ find: "c", replace: "b" }));
    expect(rows.map((r) => r.mark)).toEqual(["unchanged", "duplicate", "unchanged", "duplicate"]);
    expect(renameEntries(rows)).toBeNull();
    const refused = preview(["/p/a.txt"], rules({ suffix: "." , extension: "change", newExtension: "" }));
    expect(refused[0]).toMatchObject({ newName: "a.", mark: "invalid" });
    // Keys in full Unicode lower case: "İ" and "i\u0307" are one, "ß" and "ss" are not.
    const keyed = (a: string, b: string) => preview(["/p/" + a, "/p/" + b], rules({ prefix: "n-" })).map((r) => r.mark);
    expect(keyed("\u0130.txt", "i\u0307.txt")).toEqual(["duplicate", "duplicate"]);
    expect(keyed("K.txt", "k.txt")).toEqual(["duplicate", "duplicate"]);
    expect(keyed("\u00df.txt", "ss.txt")).toEqual(["ok", "ok"]);
    const ok = preview(["/p/a.txt", "/p/b.txt"], rules({ prefix: "new-" }));
    expect(renameEntries(ok)).toEqual([{ path: "/p/a.txt", new_name: "new-a.txt" }, { path: "/p/b.txt", new_name: "new-b.txt" }]);
  });

  it("refuses and accepts the names of the table the native check is tested against", () => {
    const table = JSON.parse(readFileSync(resolve(HERE, "../../tests/native_runtime/batch_rename/file_name_cases.json"), "utf8"));
    const name = (entry: string | { repeat: string; count: number; then?: string }) =>
      typeof entry === "string" ? entry : entry.repeat.repeat(entry.count) + (entry.then ?? "");
    expect(table.refused.length).toBeGreaterThan(20);
    for (const entry of table.refused) expect([name(entry), isSafeFileName(name(entry))]).toEqual([name(entry), false]);
    for (const entry of table.accepted) expect([name(entry), isSafeFileName(name(entry))]).toEqual([name(entry), true]);
  });
});

describe("duplicate groups", () => {
  const groups: DuplicateGroup[] = readGroups([
    { id: "group-0", files: [
      { path: "/d/long/path/a.txt", name: "a.txt", size_bytes: 5, modified_at: 300 },
      { path: "/d/a.txt", name: "a.txt", size_bytes: 5, modified_at: 100 },
      { path: "/d/x/a.txt", name: "a.txt", size_bytes: 5, modified_at: null },
    ] },
    { id: "group-1", files: [
      { path: "/d/b.pdf", name: "b.pdf", size_bytes: 7, modified_at: 50 },
      { path: "/d/c/b.pdf", name: "b.pdf", size_bytes: 7, modified_at: 900 },
    ] },
    { id: "group-2", files: [{ path: "/d/alone", name: "alone", size_bytes: 1, modified_at: 1 }] },
  ]);

  it("keeps the file each strategy picks and chooses every other copy", () => {
    expect(groups.map((g) => g.id)).toEqual(["group-0", "group-1"]);
    const keeps = (s: Parameters<typeof applyStrategy>[1]) => Object.values(applyStrategy(groups, s)).map((c) => c.keep);
    expect(keeps("first")).toEqual(["/d/long/path/a.txt", "/d/b.pdf"]);
    expect(keeps("oldest")).toEqual(["/d/a.txt", "/d/b.pdf"]);
    expect(keeps("newest")).toEqual(["/d/long/path/a.txt", "/d/c/b.pdf"]);
    expect(keeps("shortest")).toEqual(["/d/a.txt", "/d/b.pdf"]);
    for (const s of ["first", "oldest", "newest", "shortest"] as const) {
      const choices = applyStrategy(groups, s);
      for (const sel of selections(groups, choices)) {
        const group = groups.find((g) => g.id === sel.group_id)!;
        expect(sel.paths).not.toContain(sel.keep_path);
        expect(sel.paths.length).toBe(group.files.length - 1);
      }
    }
  });

  it("never lets every file of a group be chosen", () => {
    const g = groups[0];
    let choice = { keep: g.files[0].path, remove: [] as string[] };
    choice = setChosen(g, choice, g.files[1].path, true);
    expect(canChoose(g, choice, g.files[2].path)).toBe(true);
    choice = setChosen(g, choice, g.files[2].path, true);
    expect(canChoose(g, choice, g.files[0].path)).toBe(false);
    expect(setChosen(g, choice, g.files[0].path, true)).toEqual(choice);
    // A new keeper leaves the chosen copies; the old one stays.
    choice = setKeeper(g, choice, g.files[1].path);
    expect(choice).toEqual({ keep: g.files[1].path, remove: [g.files[2].path] });
    expect(canChoose(g, choice, g.files[0].path)).toBe(true);
    // A choice that would leave no file of the group sends nothing for it.
    expect(selections([g], { [g.id]: { keep: "/elsewhere", remove: g.files.map((f) => f.path) } })).toEqual([]);
  });

  it("counts the chosen copies and drops the moved files and the groups of one", () => {
    const choices = applyStrategy(groups, "first");
    expect(chosenTotals(groups, choices)).toEqual({ count: 3, bytes: 17 });
    const after = withoutMoved(groups, choices, new Set(["/d/a.txt", "/d/c/b.pdf"]));
    expect(after.groups.map((g) => [g.id, g.files.length])).toEqual([["group-0", 2]]);
    expect(after.choices["group-0"]).toEqual({ keep: "/d/long/path/a.txt", remove: ["/d/x/a.txt"] });
    expect(ALL_TYPES).toHaveLength(42);
    expect(new Set(ALL_TYPES).size).toBe(42);
  });
});

describe("a result of 50,000 groups", () => {
  const many: DuplicateGroup[] = readGroups(Array.from({ length: 50000 }, (_, i) => ({
    id: `group-${i}`,
    files: Array.from({ length: i % 7 === 0 ? 3 : 2 }, (_, j) => ({ path: `/d/${i}/${j}.png`, name: `${j}.png`, size_bytes: 100 + i, modified_at: j })),
  })));

  it("places the groups without measuring and shows only the few in view", () => {
    const offsets = groupOffsets(many);
    expect(offsets).toHaveLength(many.length + 1);
    expect(offsets[1] - offsets[0]).toBe(groupHeight(many[0]) + 8);
    for (const top of [0, 1234, offsets[25000] + 5, offsets[many.length] - 600]) {
      const { start, end } = visibleRange(offsets, top, 600);
      expect(end - start).toBeLessThan(20);
      expect(offsets[start]).toBeLessThanOrEqual(top);
      expect(offsets[end - 1] + groupHeight(many[end - 1])).toBeGreaterThanOrEqual(Math.min(top + 600, offsets[many.length]));
    }
    expect(visibleRange(groupOffsets([]), 0, 600)).toEqual({ start: 0, end: 0 });
  });

  it("counts and sends every chosen copy in one pass", () => {
    const choices = applyStrategy(many, "first");
    const totals = chosenTotals(many, choices);
    const sent = selections(many, choices);
    const copies = many.reduce((n, g) => n + g.files.length - 1, 0);
    expect(totals.count).toBe(copies);
    expect(sent.reduce((n, s) => n + s.paths.length, 0)).toBe(copies);
    expect(sent).toHaveLength(many.length);
    // Moved in calls of at most 2,000 files, every group whole and in order.
    const calls: (typeof sent)[] = [];
    for (let at = 0; at < many.length; ) {
      const { selections: one, next } = nextCall(many, choices, at, 2000);
      expect(next).toBeGreaterThan(at);
      at = next;
      calls.push(one);
    }
    expect(calls.flat()).toEqual(sent);
    expect(calls.every((c) => filesIn(c) <= 2000)).toBe(true);
    expect(calls.slice(0, -1).every((c) => filesIn(c) >= 1999)).toBe(true);
    // A group larger than a call goes alone; groups with nothing chosen are passed over.
    const big: DuplicateGroup = { id: "big", files: Array.from({ length: 2501 }, (_, i) => ({ path: `/p${i}`, name: `p${i}`, size: 1, modified: null })) };
    const three = [many[0], big, many[1]];
    const picked = applyStrategy(three, "first");
    expect(nextCall(three, picked, 0, 2000)).toMatchObject({ next: 1 });
    expect(filesIn(nextCall(three, picked, 1, 2000).selections)).toBe(2500);
    expect(nextCall(three, { ...picked, [many[1].id]: { keep: many[1].files[0].path, remove: [] } }, 2, 2000)).toEqual({ selections: [], next: 3 });
  });

  it("is taken in by slices with a turn of the event loop between them", async () => {
    const raw = many.map((g) => ({ id: g.id, files: g.files.map((f) => ({ path: f.path, name: f.name, size_bytes: f.size, modified_at: f.modified })) }));
    let turns = 0;
    let counting = true;
    const count = () => {
      if (!counting) return;
      turns++;
      setTimeout(count, 0);
    };
    setTimeout(count, 0);
    const read = await inSlices(raw, readGroup, 5);
    counting = false;
    expect(read).toEqual(many);
    expect(turns).toBeGreaterThan(1);
    expect(groupChosen(many[0], applyStrategy([many[0]], "first")[many[0].id])).toEqual({ count: 2, bytes: 200 });
    expect(await inSlices([1, 2, 3, 4], (n) => (n % 2 === 0 ? null : n * 10))).toEqual([10, 30]);
  });
});

describe("large files", () => {
  it("moves in calls of at most 200 paths, in order", () => {
    const paths = Array.from({ length: 401 }, (_, i) => "/f" + i);
    const parts = chunks(paths);
    expect(parts.map((p) => p.length)).toEqual([200, 200, 1]);
    expect(parts.flat()).toEqual(paths);
    expect(chunks([])).toEqual([]);
    expect(chunks(paths.slice(0, 200))).toHaveLength(1);
  });
  it("has an English text for each of the seven advice texts", () => {
    expect(Object.keys(ADVICE_EN)).toHaveLength(7);
    const advice = "疑似录屏、导出或临时视频";
    expect(adviceText(advice, "zh")).toBe(advice);
    expect(adviceText(advice, "en")).toMatch(/screen recording/);
    expect(adviceText("新的建议", "en")).toBe("新的建议");
  });
});

describe("graphics and displays", () => {
  // The answer's reader as the page's call applies it, over the members given.
  const gpuAnswer = (members: Record<string, unknown>) =>
    readGpuDisplayInfo({ gpus: [], monitors: [], providers: {}, dxgi_adapters: [], display_configurations: [], ...members });
  const controller = (name: string, driver_version: string) => ({ name, video_processor: "", driver_version, driver_date: "" });

  it("joins the adapters with their controllers and names ids, sizes and connections", () => {
    const adapters = listAdapters(gpuAnswer({
      gpus: [controller("Intel HD", "6.1.0"), controller("Other", "1")],
      dxgi_adapters: [{ description: "Intel HD", vendor_id: 0x8086, device_id: 0x591b, dedicated_video_memory: 128, shared_system_memory: 256, flags: 0 }],
    }));
    expect(adapters.map((a) => [a.name, a.driverVersion, hex4(a.vendorId)])).toEqual([["Intel HD", "6.1.0", "0x8086"], ["Other", "1", ""]]);
    expect(listAdapters(gpuAnswer({}))).toEqual([]);
    expect(diagonalInches(60, 34)).toBe(27.2);
    expect(diagonalInches(0, 0)).toBeNull();
    expect([connectionName(5), connectionName(10), connectionName(-1)]).toEqual(["HDMI", "DisplayPort", null]);
    // The collector's records as it writes them on a machine without DRM and on Xvfb.
    const xvfb = gpuAnswer({ display_configurations: [{ adapter_name: "", device_name: "screen", monitor_key: "", width: 1920, height: 1040, refresh_hz: 60 }] });
    expect([listAdapters(xvfb), listMonitors(xvfb)]).toEqual([[], []]);
    expect(listScreens(xvfb)).toEqual([{ output: "screen", adapter: "", width: 1920, height: 1040, refreshHz: 60 }]);
    expect(listMonitors(gpuAnswer({ monitors: [{ display_key: "DEL40F0", manufacturer: "DEL", model: "U2415", product_code: "40F0", width_cm: 52, height_cm: 32, connection_code: 10 }] })))
      .toEqual([{ maker: "DEL", model: "U2415", productCode: "40F0", widthCm: 52, heightCm: 32, connection: 10 }]);
  });

  it("refuses an answer of another shape, saying where", () => {
    expect(() => readGpuDisplayInfo({})).toThrow(AnswerShapeError);
    expect(() => gpuAnswer({ gpus: [{ name: "Intel HD", driver_version: 6 }] }))
      .toThrow("GpuDisplayInfo.gpus[0].video_processor: expected a value, got nothing");
    expect(() => gpuAnswer({ dxgi_adapters: [{ description: "x", vendor_id: -1, device_id: 0, dedicated_video_memory: 0, shared_system_memory: 0, flags: 0 }] }))
      .toThrow("GpuDisplayInfo.dxgi_adapters[0].vendor_id: expected an integer of 0 or more, got the integer -1");
  });
});

describe("native sentences", () => {
  it("are shown in Chinese by exact text or by their fixed beginning", () => {
    expect(chineseSentence("Select 1\u2013500 regular files")).toBe("请选择 1 至 500 个普通文件。");
    expect(chineseSentence("Invalid filename: con")).toBe("文件名不可用：con");
    expect(chineseSentence("Something new")).toBeNull();
  });
});

// The commands these tools send, read from their sources, against the
// rows of the command contract for file maintenance and system tools.
const CONTRACT: Record<string, readonly string[]> = {
  disk_space: ["request"],
  scan_duplicate_files: ["scanId", "rootPath", "recursive", "allDrives", "extensions"],
  get_duplicate_file_progress: ["scanId"],
  cancel_duplicate_file_scan: ["scanId"],
  recycle_duplicate_files: ["scanId", "selections"],
  batch_rename_files: ["entries", "preview"],
  recover_batch_rename: ["preview"],
  undo_batch_rename: ["preview"],
  system_settings: ["request"],
  system_brightness: ["request"],
  advanced_taskbar: ["request"],
  system_cleanup_is_admin: [],
  system_cleanup_scan: [],
  system_cleanup_run: ["tier"],
  system_cleanup_relaunch_as_admin: [],
  get_cleanup_drive_space: ["rootPath"],
  scan_large_files: ["rootPath", "minSizeMb", "mode", "allowSystemDriveRoot", "scanId"],
  cancel_large_file_scan: ["scanId"],
  move_files_to_recycle_bin: ["paths", "scanRoot", "scanId"],
  open_recycle_bin: [],
  get_hardware_overview: [],
  get_cpu_memory_info: [],
  get_cpu_memory_live_stats: [],
  get_gpu_display_info: [],
  get_mainboard_firmware_info: [],
  get_network_devices_info: [],
  get_power_sensors_info: [],
  get_storage_health_info: [],
};
const DISK_ACTIONS: Record<string, readonly string[]> = {
  start: ["jobId", "root"],
  children: ["jobId", "nodeId", "offset", "limit"],
  cancel: ["jobId"],
  release: ["jobId"],
};

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(name) ? [readFileSync(path, "utf8")] : [];
  });
}

// The object literal that starts at `at`, and the keys at its top level.
function literal(text: string, at: number): { body: string; keys: string[] } {
  let depth = 0;
  let end = at;
  for (; end < text.length; end++) {
    if ("{[(".includes(text[end])) depth++;
    if ("}])".includes(text[end]) && --depth === 0) break;
  }
  const body = text.slice(at + 1, end);
  const keys: string[] = [];
  let level = 0;
  let part = "";
  for (const ch of body + ",") {
    if ("{[(".includes(ch)) level++;
    if ("}])".includes(ch)) level--;
    if (ch === "," && level === 0) {
      const m = part.trim().match(/^([A-Za-z_$][\w$]*)\s*(?::|$)/);
      if (m) keys.push(m[1]);
      part = "";
    } else part += ch;
  }
  return { body, keys };
}

function sentCalls(): { command: string; keys: string[]; body: string }[] {
  const tools = resolve(HERE, "../src/tools");
  const texts = ["disk_space", "duplicate_files", "batch_rename", "system_cleanup", "large_files", "hardware", "shared/trash.ts"]
    .flatMap((f) => (f.endsWith(".ts") ? [readFileSync(join(tools, f), "utf8")] : sources(join(tools, f))));
  const out: { command: string; keys: string[]; body: string }[] = [];
  for (const text of texts) {
    for (const m of text.matchAll(/\bcall(?:Checked)?\("([a-z_]+)"\s*(,\s*\{|\))/g)) {
      if (m[2] === ")") out.push({ command: m[1], keys: [], body: "" });
      else out.push({ command: m[1], ...literal(text, m.index! + m[0].length - 1) });
    }
    // The disk page's requests go through its one call of "disk_space".
    for (const m of text.matchAll(/\bdiskSpace\(\s*\{/g)) {
      out.push({ command: "disk_space", keys: ["request"], body: `request: {${literal(text, m.index! + m[0].length - 1).body}}` });
    }
  }
  return out;
}

describe("commands of the file maintenance and system tool pages", () => {
  it("are contract commands with the contract's keys, and disk_space actions with theirs", () => {
    const calls = sentCalls();
    expect(new Set(calls.map((c) => c.command))).toEqual(new Set([
      "disk_space", "scan_duplicate_files", "get_duplicate_file_progress", "cancel_duplicate_file_scan", "recycle_duplicate_files",
      "batch_rename_files", "recover_batch_rename", "undo_batch_rename", "system_cleanup_scan", "system_cleanup_run",
      "system_cleanup_relaunch_as_admin", "scan_large_files", "cancel_large_file_scan", "move_files_to_recycle_bin",
      "open_recycle_bin", "get_gpu_display_info", "get_cpu_memory_live_stats", "system_cleanup_is_admin",
    ]));
    // The hardware views name their commands in their list.
    const views = readFileSync(resolve(HERE, "../src/tools/hardware/views.ts"), "utf8");
    for (const m of views.matchAll(/command: "([a-z_]+)"/g)) expect(CONTRACT[m[1]]).toEqual([]);
    for (const c of calls) {
      expect(Object.keys(CONTRACT)).toContain(c.command);
      expect([c.command, [...c.keys].sort()]).toEqual([c.command, [...CONTRACT[c.command]].sort()]);
      // Its one call forwards the request it is given.
      if (c.command !== "disk_space" || /^\s*request\s*$/.test(c.body)) continue;
      const request = literal(c.body, c.body.indexOf("{"));
      const action = request.body.match(/action:\s*"([a-z]+)"/)?.[1] ?? "";
      expect(Object.keys(DISK_ACTIONS)).toContain(action);
      expect([action, request.keys.filter((k) => k !== "action").sort()]).toEqual([action, [...DISK_ACTIONS[action]].sort()]);
    }
    // Each action is sent, and children pages 100 at a time.
    const actions = calls.filter((c) => c.command === "disk_space" && !/^\s*request\s*$/.test(c.body))
      .map((c) => c.body.match(/action:\s*"([a-z]+)"/)?.[1]);
    expect(new Set(actions)).toEqual(new Set(Object.keys(DISK_ACTIONS)));
  });
});
