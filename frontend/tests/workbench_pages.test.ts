import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { cutText, docxText, documentKind, htmlText, MAX_TEXT_CHARS, plainText, wordXmlText } from "../src/tools/documents/extract";
import { indexFolder, indexSelection, MAX_READ_BYTES_PER_PASS, type IndexDeps } from "../src/tools/documents/indexer";
import { searchable } from "../src/tools/documents/search";
import { mirrorFolderTask } from "../src/tools/folder_automation/task_mirror";
import { isRuleId, newRuleId, readState, ruleMessageKey } from "../src/tools/folder_automation/rules";
import { TaskList } from "../src/shared/tasks";
import type { FolderTask } from "../src/client";

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';

function docx(body: string, extra: Record<string, Uint8Array> = {}): Uint8Array {
  return zipSync({
    "[Content_Types].xml": strToU8("<Types/>"),
    "word/document.xml": strToU8(`<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document ${W}><w:body>${body}</w:body></w:document>`),
    ...extra,
  });
}

describe("Word text", () => {
  it("joins the runs of each paragraph, with tabs, breaks and references", () => {
    const bytes = docx(
      '<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>Quarterly</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> report</w:t></w:r></w:p>' +
        '<w:p><w:r><w:t>Cost</w:t><w:tab/><w:t>R&amp;D &lt;2025&gt;</w:t><w:br/><w:t>第二行</w:t></w:r><w:proofErr w:type="spellStart"/></w:p>' +
        '<w:p/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
    );
    expect(docxText(bytes)).toBe("Quarterly report\nCost\tR&D <2025>\n第二行\n\ncell");
  });
  it("refuses an archive without a Word body", () => {
    const bytes = zipSync({ "word/other.xml": strToU8("<w:t>x</w:t>") });
    expect(() => docxText(bytes)).toThrow("No Word document body");
    expect(() => docxText(strToU8("not a zip at all"))).toThrow();
  });
  it("reads only the body, whatever else the package holds", () => {
    const bytes = docx("<w:p><w:r><w:t>body</w:t></w:r></w:p>", { "word/header1.xml": strToU8(`<w:hdr ${W}><w:p><w:r><w:t>header</w:t></w:r></w:p></w:hdr>`) });
    expect(plainText("docx", bytes)).toBe("body");
  });
});

describe("HTML text", () => {
  it.each([
    ["scripts, styles, comments and the rest of the head are dropped", '<html><head><title>Plans &amp; notes</title><style>p{color:red}</style><meta name="x" content="hidden"></head><body><!-- secret --><p>Visible</p><script>var hidden = "<p>no</p>";</script></body></html>', "Plans & notes\nVisible"],
    ["blocks start lines, inline tags do not", "<div>one <b>bold</b> <a href='x>y'>link</a></div><ul><li>first</li><li>second</li></ul>", "one bold link\nfirst\nsecond"],
    ["source line breaks are blanks", "<p>a\n  wrapped\n\tline</p>", "a wrapped line"],
    ["references are decoded", "<p>&lt;tag&gt; &quot;q&quot; &#169; &#x4E2D;&#25991; &nbsp;x &unknown;</p>", "<tag> \"q\" © 中文 \u00a0x &unknown;"],
    ["a lone angle bracket is text", "<p>1 < 2 and 3 > 2</p>", "1 < 2 and 3 > 2"],
    ["an unclosed script hides the rest", "<p>shown</p><script>never", "shown"],
  ])("%s", (_name, html, text) => {
    expect(htmlText(html)).toBe(text);
  });
  it("is read from UTF-8 bytes with a byte-order mark", () => {
    expect(plainText("html", new Uint8Array([0xef, 0xbb, 0xbf, ...strToU8("<p>résumé</p>")]))).toBe("résumé");
  });
});

describe("the scanners on arbitrary bytes", () => {
  // Seeded, so a failure repeats.
  let seed = 7;
  const next = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 0x1000000;
  const PIECES = ["<", ">", "/", "!--", "-->", "w:t", "w:p", "script", "&", "#x", ";", "'", '"', "=", " ", "\n", "a", "中", "\ud800", "<![CDATA["];
  const noise = () => Array.from({ length: 1 + Math.floor(next() * 400) }, () => PIECES[Math.floor(next() * PIECES.length)]).join("");
  it("read any text without failing", () => {
    for (let i = 0; i < 300; i++) {
      const text = noise();
      expect(typeof htmlText(text)).toBe("string");
      expect(typeof wordXmlText(text)).toBe("string");
    }
  });
  it("refuse broken archives with an error, never a crash", () => {
    for (let i = 0; i < 100; i++) {
      const bytes = docx("<w:p><w:r><w:t>text</w:t></w:r></w:p>");
      bytes[Math.floor(next() * bytes.length)] ^= 1 + Math.floor(next() * 254);
      try {
        expect(typeof docxText(bytes)).toBe("string");
      } catch (error) {
        expect(error).toBeInstanceOf(Error);
      }
    }
  });
});

describe("the stored text", () => {
  it("keeps texts of up to 200,000 characters whole and cuts longer ones", () => {
    expect(cutText("x".repeat(MAX_TEXT_CHARS))).toEqual({ text: "x".repeat(MAX_TEXT_CHARS), truncated: false });
    const cut = cutText("y".repeat(MAX_TEXT_CHARS + 1));
    expect(cut.truncated).toBe(true);
    expect(cut.text.length).toBe(MAX_TEXT_CHARS);
  });
  it("counts characters, not UTF-16 units, and never splits a pair", () => {
    const emoji = "😀".repeat(MAX_TEXT_CHARS);
    expect(cutText(emoji)).toEqual({ text: emoji, truncated: false });
    const cut = cutText("a" + "😀".repeat(MAX_TEXT_CHARS));
    expect(cut.truncated).toBe(true);
    expect([...cut.text].length).toBe(MAX_TEXT_CHARS);
    expect(cut.text.endsWith("😀")).toBe(true);
  });
  it.each([
    ["C:\\Docs\\Report.PDF", "pdf"], ["/home/u/a.docx", "docx"], ["/x/page.HTM", "html"], ["/x/notes.markdown", "text"],
    ["/x/t.tsv", "text"], ["/x/.md", null], ["/x/archive.doc", null], ["/x/noext", null], ["/x.y/file", null],
  ])("%s is %s", (path, kind) => {
    expect(documentKind(path)).toBe(kind);
  });
  it("searches from 2 characters, blanks aside", () => {
    expect([" a ", "ab", " 中文 ", "😀😀"].map(searchable)).toEqual([false, true, true, true]);
  });
});

// A document index that answers as the native one does, from a listing.
function fakeIndex(files: { path: string; bytes: number; modified: number }[], stored: { path: string; bytes: number; modified: number }[], options: { limited?: boolean; unreadable?: string[] } = {}) {
  const sent: Record<string, unknown>[] = [];
  const reads: string[] = [];
  const deps: IndexDeps = {
    send: async (request) => {
      sent.push(request);
      switch (request.action) {
        case "scan":
          return { root: "/docs", files: files.map((f) => ({ ...f, name: f.path.split("/").pop() })), skipped: 0, limited: options.limited ?? false };
        case "inspect":
          return files.map((f) => ({ ...f, root: "/docs", name: f.path.split("/").pop() }));
        case "known":
          return stored;
        default:
          return true;
      }
    },
    read: async (path) => {
      reads.push(path);
      if (options.unreadable?.includes(path)) throw "Failed to open file: denied";
      return strToU8("text of " + path);
    },
    extract: async (_kind, bytes) => ({ text: new TextDecoder().decode(bytes), truncated: false }),
  };
  return { sent, reads, deps, actions: () => sent.map((r) => r.action) };
}

describe("an indexing pass", () => {
  const a = { path: "/docs/a.md", bytes: 10, modified: 100 };
  const b = { path: "/docs/b.pdf", bytes: 20, modified: 200 };
  const c = { path: "/docs/c.html", bytes: 30, modified: 300 };

  it("puts only new and changed documents and ends with every listed path", async () => {
    const index = fakeIndex([a, b, c], [a, { ...b, modified: 150 }, { path: "/docs/gone.txt", bytes: 1, modified: 1 }]);
    const summary = await indexFolder(index.deps, "/docs/");
    expect(index.actions()).toEqual(["scan", "known", "put", "put", "finalize"]);
    expect(index.reads).toEqual([b.path, c.path]);
    expect(index.sent[2]).toEqual({ action: "put", root: "/docs", path: b.path, bytes: 20, modified: 200, text: "text of /docs/b.pdf", truncated: false });
    expect(index.sent[4]).toEqual({ action: "finalize", root: "/docs", paths: [a.path, b.path, c.path] });
    expect(summary).toMatchObject({ listed: 3, indexed: 2, unchanged: 1, failed: 0, complete: true });
  });
  it("removes a document that cannot be read and still finalizes", async () => {
    const index = fakeIndex([a, b], [], { unreadable: [a.path] });
    const summary = await indexFolder(index.deps, "/docs");
    expect(index.sent.slice(2)).toEqual([
      { action: "remove", path: a.path },
      expect.objectContaining({ action: "put", path: b.path }),
      { action: "finalize", root: "/docs", paths: [a.path, b.path] },
    ]);
    expect(summary.failed).toBe(1);
  });
  it("does not finalize a listing the native side cut short", async () => {
    const index = fakeIndex([a], [], { limited: true });
    const summary = await indexFolder(index.deps, "/docs");
    expect(index.actions()).toEqual(["scan", "known", "put"]);
    expect(summary).toMatchObject({ complete: false, limited: true });
  });
  it("stops reading at 512 MB of reads in one pass and does not finalize", async () => {
    const big = { path: "/docs/big.pdf", bytes: MAX_READ_BYTES_PER_PASS - 15, modified: 1 };
    const index = fakeIndex([a, big, c], []);
    const summary = await indexFolder(index.deps, "/docs");
    expect(index.reads).toEqual([a.path]);
    expect(index.actions()).not.toContain("finalize");
    expect(summary).toMatchObject({ indexed: 1, complete: false, limited: true });
  });
  it("stops when asked and does not finalize", async () => {
    const index = fakeIndex([a, b], []);
    let asked = 0;
    const summary = await indexFolder({ ...index.deps, stopped: () => ++asked > 1 }, "/docs");
    expect(index.actions()).toEqual(["scan", "known", "put"]);
    expect(summary.complete).toBe(false);
  });
  it("removes nothing when the pass is stopped under an extraction", async () => {
    const index = fakeIndex([a, b], []);
    let stop = false;
    const extract = async () => {
      stop = true;
      throw new Error("text worker ended");
    };
    const summary = await indexFolder({ ...index.deps, extract, stopped: () => stop }, "/docs");
    expect(index.actions()).toEqual(["scan", "known"]);
    expect(summary).toMatchObject({ failed: 0, complete: false });
  });
  it("indexes picked files under the folder each lies in, without finalizing", async () => {
    const index = fakeIndex([a, c], [a]);
    await indexSelection(index.deps, [a.path, c.path]);
    expect(index.sent).toEqual([
      { action: "inspect", paths: [a.path, c.path] },
      { action: "known", root: "/docs" },
      expect.objectContaining({ action: "put", root: "/docs", path: c.path }),
    ]);
  });
});

describe("folder tasks in the task list", () => {
  const memory = () => new TaskList({ load: () => [], save: () => {} });
  it.each<[string, FolderTask[], Record<string, unknown>]>([
    ["running creates the task", [{ id: "1-0", state: "running", label: "Photos · a.jpg" }], { state: "running", title: "Photos · a.jpg", tool: "folder-automation" }],
    ["succeeded finishes it with the output", [{ id: "1-0", state: "running", label: "Photos · a.jpg" }, { id: "1-0", state: "succeeded", label: "Photos · a.jpg", message: "", output: "/out/a.jpg" }], { state: "done", outputs: ["/out/a.jpg"] }],
    ["failed fails it with the message", [{ id: "1-0", state: "running" }, { id: "1-0", state: "failed", message: "Disk full", output: "" }], { state: "failed", message: "Disk full", outputs: [] }],
    ["deferred cancels it with the message", [{ id: "1-0", state: "running" }, { id: "1-0", state: "deferred", message: "等待其他转换完成 / Waiting for another conversion" }], { state: "cancelled", message: "等待其他转换完成 / Waiting for another conversion" }],
    ["a label-less task is called Folder automation", [{ id: "1-0", state: "running" }], { title: "Folder automation", titleText: { key: "folderRules.taskFallback" } }],
    ["an end seen without its start makes a finished task", [{ id: "1-0", state: "succeeded", label: "L", output: "/o" }], { state: "done", outputs: ["/o"] }],
    ["an unknown state only creates it", [{ id: "1-0", state: "running", label: "L" }, { id: "1-0", state: "settling", label: "L2" }], { state: "running", title: "L" }],
  ])("%s", (_name, events, expected) => {
    const tasks = memory();
    for (const event of events) mirrorFolderTask(tasks, event);
    expect(tasks.all()).toHaveLength(1);
    expect(tasks.get("1-0")).toMatchObject(expected);
  });
  it("ignores an event without an id", () => {
    const tasks = memory();
    mirrorFolderTask(tasks, { state: "running", label: "x" });
    mirrorFolderTask(tasks, null);
    expect(tasks.all()).toHaveLength(0);
  });
});

describe("folder rules", () => {
  it("makes ids the command accepts", () => {
    expect(isRuleId(newRuleId())).toBe(true);
    expect(isRuleId(newRuleId(Number.MAX_SAFE_INTEGER, () => 0.999999))).toBe(true);
    expect(["", "a_b", "a b", "x".repeat(81)].map(isRuleId)).toEqual([false, false, false, false]);
  });
  it("reads the state answer and says known failures in its own words", () => {
    const state = readState({
      rules: [{ id: "r1", enabled: true, name: "Photos", input: "/in", output: "/out", action: "archive-copy", format: "WEBP", quality: "low" }, { name: "no id" }],
      history: [{ id: 7, rule: "r1", path: "/in/a", state: "failed", message: "m", output: "", created: 5 }],
      statuses: { r1: "Folder does not exist" },
    });
    expect(state.rules.map((r) => r.id)).toEqual(["r1"]);
    expect(state.history[0]).toMatchObject({ id: 7, state: "failed" });
    expect(ruleMessageKey(state.statuses.r1 ?? "")).toBe("folderRules.errors.missing");
    expect(ruleMessageKey("Hidden folders of the home folder cannot be watched")).toBe("folderRules.errors.hiddenInput");
    expect(ruleMessageKey("Path outside allowed directories")).toBe("folderRules.errors.outputRefused");
    expect(ruleMessageKey("something else")).toBeNull();
    expect(readState(null)).toEqual({ rules: [], history: [], statuses: {}, waiting: {} });
    expect(readState({ waiting: { r1: 2, r2: 0, r3: "1", r4: 1.5 } }).waiting).toEqual({ r1: 2 });
  });
});
