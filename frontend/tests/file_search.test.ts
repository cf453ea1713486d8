import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../src/client";
import { GenerationGate } from "../src/tools/file_search/generation";
import { QueryInput } from "../src/tools/file_search/query_input";
import { busyDelay, showableThumbnail, ThumbnailQueue } from "../src/tools/file_search/thumbnails";
import { refreshLimit, ResultList } from "../src/tools/file_search/results";
import { SettleWatch } from "../src/tools/file_search/settle";
import type { SearchQuery, SearchReply } from "../src/tools/file_search/protocol";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("generation rule", () => {
  it("drops a state older than the last applied one", () => {
    const gate = new GenerationGate();
    expect(gate.accept({ generation: 3 })).toBe(true);
    expect(gate.accept({ generation: 2 })).toBe(false);
    expect(gate.accept({ generation: 3 })).toBe(true);
    expect(gate.accept({ generation: 5 })).toBe(true);
    expect(gate.applied).toBe(5);
  });
  it.each([null, "x", {}, { generation: "4" }, { generation: Number.NaN }])("refuses %j", (state) => {
    expect(new GenerationGate().accept(state)).toBe(false);
  });
});

describe("query input", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const make = () => {
    const sent: string[] = [];
    let invalidated = 0;
    const input = new QueryInput({ query: (t) => sent.push(t), invalidate: () => invalidated++ });
    return { sent, input, invalidations: () => invalidated };
  };

  it("sends after 110 ms without input, only the last text", () => {
    const { sent, input } = make();
    input.input("a");
    vi.advanceTimersByTime(100);
    input.input("ab");
    vi.advanceTimersByTime(109);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(["ab"]);
  });
  it("sends a cleared field at once and drops the pending text", () => {
    const { sent, input } = make();
    input.input("report");
    vi.advanceTimersByTime(200);
    input.input("repo");
    input.input("");
    expect(sent).toEqual(["report", ""]);
    vi.advanceTimersByTime(500);
    expect(sent).toEqual(["report", ""]);
  });
  it("invalidates once during a composition and sends its result", () => {
    const { sent, input, invalidations } = make();
    input.compositionStart();
    input.input("ni");
    input.compositionStart();
    vi.advanceTimersByTime(500);
    expect(sent).toEqual([]);
    expect(invalidations()).toBe(1);
    input.compositionEnd("你");
    vi.advanceTimersByTime(110);
    expect(sent).toEqual(["你"]);
  });
  it("cuts the text to 256 characters and does not echo an adopted text", () => {
    const { sent, input } = make();
    input.adopt("shared");
    input.input("shared");
    vi.advanceTimersByTime(110);
    expect(sent).toEqual([]);
    input.input("x".repeat(300));
    vi.advanceTimersByTime(110);
    expect(sent[0].length).toBe(256);
  });
});

describe("thumbnail queue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ image: PNG }, PNG],
    [{ image: "data:image/jpeg;base64,AAAA" }, null],
    [{ image: "data:image/png;base64," + "A".repeat(100000) }, null],
    [{ image: "data:image/png;base64,<script>" }, null],
    [{ image: 5 }, null],
    [null, null],
  ])("shows %j as %j", (reply, shown) => {
    expect(showableThumbnail(reply)).toBe(shown);
  });
  it("keeps a data URL of exactly 100000 characters", () => {
    const image = "data:image/png;base64," + "A".repeat(100000 - 22);
    expect(showableThumbnail({ image })).toBe(image);
  });
  it.each([[0, 100], [1, 200], [2, 400], [3, 800], [4, 800], [9, 800]])("busy attempt %d waits %d ms", (n, ms) => {
    expect(busyDelay(n)).toBe(ms);
  });

  it("asks at most two at a time", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const shown: string[] = [];
    const queue = new ThumbnailQueue(() => new Promise((r) => answers.push(r)), (id) => shown.push(id));
    for (const id of ["1", "2", "3", "4"]) queue.request(id, "t");
    queue.request("1", "t");
    await vi.advanceTimersByTimeAsync(0);
    expect(answers.length).toBe(2);
    answers[0]({ image: PNG });
    await vi.advanceTimersByTimeAsync(0);
    expect(answers.length).toBe(3);
    expect(queue.get("1", "t")).toBe(PNG);
    expect(queue.inFlight).toBe(2);
    expect(shown).toEqual(["1"]);
  });

  it("backs off 100, 200, 400, 800 ms while the native side is busy", async () => {
    const times: number[] = [];
    const start = Date.now();
    const queue = new ThumbnailQueue(async () => {
      times.push(Date.now() - start);
      if (times.length < 5) throw new CommandError("file-search:busy");
      return { image: PNG };
    }, () => {});
    queue.request("7", "t");
    await vi.advanceTimersByTimeAsync(3000);
    expect(times).toEqual([0, 100, 300, 700, 1500]);
    expect(queue.get("7", "t")).toBe(PNG);
  });

  it("gives up within the 4500 ms budget and on other errors", async () => {
    let calls = 0;
    const queue = new ThumbnailQueue(async () => {
      calls++;
      throw new CommandError("file-search:busy");
    }, () => {});
    queue.request("1", "t");
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls).toBe(8); // 0 100 300 700 1500 2300 3100 3900; 4700 would pass the budget
    expect(queue.get("1", "t")).toBeNull();

    let other = 0;
    const plain = new ThumbnailQueue(async () => {
      other++;
      throw new CommandError("file-search:thumbnail");
    }, () => {});
    plain.request("1", "t");
    await vi.advanceTimersByTimeAsync(1000);
    expect(other).toBe(1);
  });

  it("keeps the last 64 and forgets a reset result set", async () => {
    const shown: string[] = [];
    const queue = new ThumbnailQueue(async () => ({ image: PNG }), (id) => shown.push(id));
    for (let i = 0; i < 70; i++) queue.request(String(i), "t");
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.length).toBe(70);
    expect(queue.get("5", "t")).toBeUndefined();
    expect(queue.get("6", "t")).toBe(PNG);
    queue.reset();
    expect(queue.get("69", "t")).toBeUndefined();
  });
});

const row = (id: string) => ({ id, name: `f${id}.txt`, parent: "/t", extension: "txt", size: 1, modified: 0 });
const reply = (ids: string[], over: Partial<SearchReply> = {}): SearchReply => ({
  query: { text: "f", extension: "", sort: "relevance" },
  result: { rows: ids.map(row), total: 120, extensions: ["txt"], more: true },
  cursor: { ticket: "k1", after: ids[ids.length - 1] },
  ticket: "k1",
  generation: 1,
  replace: false,
  index: { phase: "ready", generation: 1 },
  ...over,
});
const QUERY: SearchQuery = { text: "f", extension: "", sort: "relevance" };

describe("result list", () => {
  it.each([[0, 50], [10, 50], [120, 120], [20000, 10000]])("refresh of %d rows asks for %d", (n, limit) => {
    expect(refreshLimit(n)).toBe(limit);
  });

  it("pages by cursor and starts again on a replacement page", async () => {
    const calls: unknown[] = [];
    const answers = [reply(["1", "2"]), reply(["3"]), reply(["9"], { replace: true })];
    const list = new ResultList(async (action, args) => {
      calls.push({ action, ...args });
      return answers.shift() as never;
    }, () => {});
    await list.search(QUERY);
    await list.more();
    expect(list.current.rows.map((r) => r.id)).toEqual(["1", "2", "3"]);
    expect(calls[1]).toEqual({ action: "search", query: QUERY, cursor: { ticket: "k1", after: "2" } });
    await list.more();
    expect(list.current.rows.map((r) => r.id)).toEqual(["9"]);
  });

  it("drops an answer overtaken by a newer query", async () => {
    const pending: ((v: unknown) => void)[] = [];
    const list = new ResultList((() => new Promise((r) => pending.push(r))) as never, () => {});
    const first = list.search({ ...QUERY, text: "a" });
    const second = list.search({ ...QUERY, text: "ab" });
    pending[1](reply(["2"], { ticket: "k2" }));
    pending[0](reply(["1"]));
    await Promise.all([first, second]);
    expect(list.current.rows.map((r) => r.id)).toEqual(["2"]);
    expect(list.current.ticket).toBe("k2");
  });

  it("refreshes in the background on a stale result and when the index moved", async () => {
    const calls: Record<string, unknown>[] = [];
    let stale = true;
    const list = new ResultList(async (action, args) => {
      calls.push({ action, ...args });
      if (action === "status") return { index: { phase: "ready", generation: 2 } } as never;
      if (action === "query-check") return { changed: true, generation: 2, extensions: ["txt"] } as never;
      if (args?.cursor && stale) {
        stale = false;
        throw new CommandError("file-search:stale-query");
      }
      if (!args?.limit) return reply(["1", "2"]) as never;
      return reply(["1", "2", "new"], { generation: 2, cursor: null }) as never;
    }, () => {});
    await list.search(QUERY);
    await list.more();
    expect(calls[2]).toEqual({ action: "search", query: QUERY, limit: 50 });
    expect(list.current.error).toBeNull();
    expect(list.current.rows.map((r) => r.id)).toEqual(["1", "2", "new"]);
    calls.length = 0;
    // Same generation: nothing to check.
    await list.poll();
    await list.poll();
    expect(calls.map((c) => c.action)).toEqual(["status", "status"]);
  });

  it("checks the shown result after a status with a new generation", async () => {
    const actions: string[] = [];
    const list = new ResultList(async (action) => {
      actions.push(action);
      if (action === "status") return { index: { phase: "indexing", generation: 4, indexed: 10 } } as never;
      if (action === "query-check") return { changed: true, generation: 4, extensions: [] } as never;
      return reply(["1"], { index: { phase: "indexing", generation: 4 } }) as never;
    }, () => {});
    await list.search(QUERY);
    await list.poll();
    expect(actions).toEqual(["search", "status", "query-check", "search"]);
    expect(list.current.index?.phase).toBe("indexing");
  });

  it("resets quietly on cancelled and keeps other codes as the error", async () => {
    let answer: unknown = new CommandError("file-search:cancelled");
    const list = new ResultList(async () => {
      throw answer;
    }, () => {});
    await list.search(QUERY);
    expect(list.current).toMatchObject({ rows: [], error: null, loading: false });
    answer = new CommandError("file-search:storage");
    await list.search(QUERY);
    expect(list.current.error).toBe("file-search:storage");
  });
});

describe("settle watch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("boots again every 450 ms, at most three times, until settled", () => {
    let boots = 0;
    const watch = new SettleWatch(() => boots++);
    watch.start(4);
    vi.advanceTimersByTime(449);
    expect(boots).toBe(0);
    vi.advanceTimersByTime(1);
    expect(boots).toBe(1);
    vi.advanceTimersByTime(5000);
    expect(boots).toBe(3);
  });
  it("stops when the applied generation settles, not another", () => {
    let boots = 0;
    const watch = new SettleWatch(() => boots++);
    watch.start(4);
    expect(watch.settled(3)).toBe(false);
    vi.advanceTimersByTime(450);
    expect(watch.settled(4)).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(boots).toBe(1);
  });
});

import { formatSize, highlightName, rowPath } from "../src/tools/file_search/row_text";

describe("row text", () => {
  it.each([
    ["Report 2024.pdf", "rep 20", [["Rep", true], ["ort ", false], ["20", true], ["24.pdf", false]]],
    ["年度报告.docx", "报告", [["年度", false], ["报告", true], [".docx", false]]],
    ["aaaa", "aa", [["aaaa", true]]],
    ["设计稿.png", "sjg", [["设计稿.png", false]]],
  ])("marks %s for %s", (name, query, parts) => {
    expect(highlightName(name, query).map((p) => [p.text, p.hit])).toEqual(parts);
  });
  it.each([[0, "0 B"], [1023, "1023 B"], [1536, "1.5 KB"], [10 * 1024 * 1024, "10 MB"], [null, ""]])("size %s reads %s", (n, text) => {
    expect(formatSize(n as never)).toBe(text);
  });
  it("joins a folder and a name once", () => {
    expect(rowPath("/home/a", "b.txt")).toBe("/home/a/b.txt");
    expect(rowPath("/", "b.txt")).toBe("/b.txt");
  });
});

import { AREA_CODES, errorMessageKey } from "../src/client";
import { lookup } from "../src/shared/i18n/i18n";

describe("file-search messages", () => {
  it.each(AREA_CODES["file-search:"].map((c) => [c]))("%s has its own message in both languages", (code) => {
    const key = errorMessageKey(`file-search:${code}`);
    expect(key).toBe(`errors.file-search.${code}`);
    for (const lang of ["zh", "en"] as const) expect(lookup(lang, key)).toBeTruthy();
    expect(lookup("zh", key)).not.toBe(lookup("en", key));
  });
  it("keeps an unknown code on the general message", () => {
    expect(errorMessageKey("file-search:something-new")).toBe("errors.file-search.general");
  });
});

import { moveSelection } from "../src/tools/file_search/selection";

describe("selection", () => {
  it.each([
    ["ArrowDown", -1, 5, 0], ["ArrowDown", 4, 5, 4], ["ArrowUp", 0, 5, 0], ["ArrowUp", 3, 5, 2],
    ["PageDown", -1, 20, 8], ["PageDown", 15, 20, 19], ["PageUp", 5, 20, 0], ["Home", 7, 20, 0],
    ["End", 0, 20, 19], ["ArrowDown", 2, 0, -1], ["ArrowDown", 9, 3, 2],
  ])("%s from %d of %d goes to %d", (key, from, count, to) => {
    expect(moveSelection(key as string, from as number, count as number)).toBe(to);
  });
});
