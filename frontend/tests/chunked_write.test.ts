// The write sequences of files the page makes: chunk sizes, offsets and
// order, the size check after publishing, and the discard on every failure.
import { describe, expect, it } from "vitest";
import {
  PDF_COMPRESS_CHUNK_BYTES,
  PDF_TO_WORD_CHUNK_BYTES,
  writeCompressedPdf,
  writeEnhancedPdf,
  writeWordDocument,
} from "../src/shared/chunked_write";
import { asCall } from "./fakes";

interface Sent {
  command: string;
  args: Record<string, unknown>;
}

// Records every call; `fail` names a command (and the how-many-th call of
// it) that rejects.
function recorder(answers: Record<string, unknown>, fail?: { command: string; nth?: number; error?: string }) {
  const sent: Sent[] = [];
  const counts = new Map<string, number>();
  const invoke = asCall(async (command, args) => {
    const bytes = args?.bytes as Uint8Array | undefined;
    sent.push({ command, args: bytes ? { ...args, bytes: bytes.length } : { ...args } });
    const n = (counts.get(command) ?? 0) + 1;
    counts.set(command, n);
    if (fail && fail.command === command && (fail.nth ?? 1) === n) throw new Error(fail.error ?? "boom");
    return answers[command] ?? null;
  });
  return { sent, invoke, names: () => sent.map((s) => s.command) };
}

const bytes = (n: number) => new Uint8Array(n).map((_, i) => i & 0xff);

describe("PDF compressed in the page", () => {
  it("goes in chunks of at most 1 MiB at growing offsets, then checks the published size", async () => {
    const total = PDF_COMPRESS_CHUNK_BYTES * 2 + 5;
    const r = recorder({ begin_pdf_compress_write: 7, finalize_pdf_compress_write: "/out/a_compressed.pdf", get_file_size: total });
    const path = await writeCompressedPdf(r.invoke, { inputPath: "/in/a.pdf", directory: "/out", bytes: bytes(total), targetBytes: 5242880 });
    expect(path).toBe("/out/a_compressed.pdf");
    expect(r.sent[0]).toEqual({ command: "begin_pdf_compress_write", args: { inputPath: "/in/a.pdf", directory: "/out", expectedBytes: total, targetBytes: 5242880 } });
    const appends = r.sent.filter((s) => s.command === "append_pdf_compress_chunk").map((s) => s.args);
    expect(appends).toEqual([
      { sessionId: 7, offset: 0, bytes: PDF_COMPRESS_CHUNK_BYTES },
      { sessionId: 7, offset: PDF_COMPRESS_CHUNK_BYTES, bytes: PDF_COMPRESS_CHUNK_BYTES },
      { sessionId: 7, offset: PDF_COMPRESS_CHUNK_BYTES * 2, bytes: 5 },
    ]);
    expect(r.names().slice(-2)).toEqual(["finalize_pdf_compress_write", "get_file_size"]);
    expect(r.names()).not.toContain("discard_pdf_compress_write");
  });

  it("fails with output-invalid when the published file is not what was sent", async () => {
    const r = recorder({ begin_pdf_compress_write: 1, finalize_pdf_compress_write: "/out/a.pdf", get_file_size: 99 });
    await expect(writeCompressedPdf(r.invoke, { inputPath: "/in/a.pdf", directory: "/out", bytes: bytes(100) })).rejects.toThrow(
      "pdf-compress:output-invalid",
    );
  });

  it.each([
    ["append_pdf_compress_chunk", 2],
    ["finalize_pdf_compress_write", 1],
  ])("a failed %s ends with the discard of that session", async (command, nth) => {
    const r = recorder({ begin_pdf_compress_write: 3 }, { command, nth, error: "pdf-compress:output-path" });
    await expect(
      writeCompressedPdf(r.invoke, { inputPath: "/in/a.pdf", directory: "/out", bytes: bytes(PDF_COMPRESS_CHUNK_BYTES * 3) }),
    ).rejects.toThrow("pdf-compress:output-path");
    expect(r.sent[r.sent.length - 1]).toEqual({ command: "discard_pdf_compress_write", args: { sessionId: 3 } });
    // Nothing goes out after the failed chunk but the discard.
    expect(r.names().filter((n) => n === "append_pdf_compress_chunk").length).toBe(command === "append_pdf_compress_chunk" ? nth : 3);
  });

  it("a cancel between chunks discards the session and sends no more chunks", async () => {
    let chunks = 0;
    const r = recorder({ begin_pdf_compress_write: 9 });
    const wrapped = asCall(async (command, args) => {
      if (command === "append_pdf_compress_chunk") chunks++;
      return (r.invoke as unknown as (c: string, a: unknown) => Promise<unknown>)(command, args);
    });
    await expect(
      writeCompressedPdf(wrapped, { inputPath: "/in/a.pdf", directory: "/out", bytes: bytes(PDF_COMPRESS_CHUNK_BYTES * 3) }, { cancelled: () => chunks >= 1 }),
    ).rejects.toThrow("pdf-compress:cancelled");
    expect(r.names()).toEqual(["begin_pdf_compress_write", "append_pdf_compress_chunk", "discard_pdf_compress_write"]);
  });
});

describe("PDF to Word in the page", () => {
  it("goes in chunks of at most 2 MiB with offsets, one after the other", async () => {
    const total = PDF_TO_WORD_CHUNK_BYTES + 1;
    const r = recorder({ begin_pdf_to_word_write: "ab".repeat(24), finalize_pdf_to_word_write: "/out/a.docx" });
    expect(await writeWordDocument(r.invoke, { directory: "/out", fileName: "a.docx", bytes: bytes(total) })).toBe("/out/a.docx");
    expect(r.sent.map((s) => [s.command, s.args.offset, s.args.bytes])).toEqual([
      ["begin_pdf_to_word_write", undefined, undefined],
      ["append_pdf_to_word_chunk", 0, PDF_TO_WORD_CHUNK_BYTES],
      ["append_pdf_to_word_chunk", PDF_TO_WORD_CHUNK_BYTES, 1],
      ["finalize_pdf_to_word_write", undefined, undefined],
    ]);
    expect(r.sent[0].args).toEqual({ directory: "/out", fileName: "a.docx", expectedBytes: total });
  });

  it.each([99, 67_108_865])("a document of %d bytes is refused before any session", async (size) => {
    const r = recorder({});
    await expect(writeWordDocument(r.invoke, { directory: "/out", fileName: "a.docx", bytes: new Uint8Array(size) })).rejects.toThrow(
      "pdf-to-word:output-large",
    );
    expect(r.sent).toEqual([]);
  });

  it("a failed chunk ends with discard_pdf_to_word_write", async () => {
    const r = recorder({ begin_pdf_to_word_write: "s1" }, { command: "append_pdf_to_word_chunk", error: "pdf-to-word:output-invalid" });
    await expect(writeWordDocument(r.invoke, { directory: "/out", fileName: "a.docx", bytes: bytes(500) })).rejects.toThrow("output-invalid");
    expect(r.names()).toEqual(["begin_pdf_to_word_write", "append_pdf_to_word_chunk", "discard_pdf_to_word_write"]);
    expect(r.sent[2].args).toEqual({ sessionId: "s1" });
  });
});

describe("enhanced PDF", () => {
  it("sends chunks without offsets and its page count at the start", async () => {
    const r = recorder({ begin_pdf_enhance_write: 4, finalize_pdf_enhance_write: "/out/a_enhanced.pdf" });
    await writeEnhancedPdf(r.invoke, { directory: "/out", fileName: "a_enhanced.pdf", expectedPages: 3, bytes: bytes(1_048_577) });
    expect(r.sent.map((s) => s.args)).toEqual([
      { directory: "/out", fileName: "a_enhanced.pdf", expectedPages: 3 },
      { sessionId: 4, bytes: 1_048_576 },
      { sessionId: 4, bytes: 1 },
      { sessionId: 4 },
    ]);
  });

  it("refuses more than 100 pages before any session", async () => {
    const r = recorder({});
    await expect(writeEnhancedPdf(r.invoke, { directory: "/out", fileName: "a.pdf", expectedPages: 101, bytes: bytes(10) })).rejects.toThrow(
      "pdf-enhance:too-many-pages",
    );
    expect(r.sent).toEqual([]);
  });
});
