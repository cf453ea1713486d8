// Word to PDF: documents inside ZIP archives and how they are named in a
// batch, the batch's arguments, the per-file states its answer and events
// give, and the recovery records kept between runs.
import type { ConvertWordToPdfResult, PdfEncryptPermissions, WordArchiveInput, WordHistoryRequest } from "../../client";
import { readStored, writeStored } from "../../shared/storage";

export const WORD_EXTENSIONS = ["docx", "doc", "zip"] as const;
export const MAX_WORD_INPUTS = 20;
export const WORD_TOOL = "word-to-pdf";

// The name of an archive's document in the batch's input list: "zip:" and
// the compact JSON array of the archive's path and the entry's name.
export function archiveIdentity(archivePath: string, entryName: string): string {
  return "zip:" + JSON.stringify([archivePath, entryName]);
}

export interface WordOptions {
  refreshFields: boolean;
  watermark: { pdfBase64: string; pages: string } | null;
  encryption: { password: string; permissions: PdfEncryptPermissions } | null;
}

export function wordArgs(
  inputPaths: string[],
  archives: ReadonlyMap<string, WordArchiveInput>,
  outputDir: string,
  jobId: string,
  options: WordOptions,
  expectedHashes: { inputPath: string; sourceHash: string }[] = [],
) {
  const archiveInputs = inputPaths.map((p) => archives.get(p)).filter((a): a is WordArchiveInput => !!a);
  return {
    inputPaths,
    ...(archiveInputs.length > 0 ? { archiveInputs } : {}),
    ...(expectedHashes.length > 0 ? { expectedHashes } : {}),
    // Blank pages mean every page; the command takes a text there, never null.
    ...(options.watermark ? { watermark: { pdfBase64: options.watermark.pdfBase64, pages: options.watermark.pages.trim() } } : {}),
    ...(options.encryption ? { encryption: { password: options.encryption.password, permissions: options.encryption.permissions } } : {}),
    refreshFields: options.refreshFields,
    outputDir,
    jobId,
  };
}

export type FileStatus = "waiting" | "pending" | "success" | "failed" | "cancelled";

export interface WordFileState {
  inputPath: string;
  // The name the page shows for the document.
  name?: string;
  status: FileStatus;
  outputPath?: string;
  pageCount?: number;
  error?: string;
  sourceHash?: string;
  outputHash?: string;
  outputBytes?: number;
  encrypted?: boolean;
}

function readFile(file: unknown): Partial<WordFileState> {
  const f = (file ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  const status = f.status === "success" || f.status === "failed" || f.status === "cancelled" || f.status === "pending" ? f.status : undefined;
  return {
    ...(status ? { status } : {}),
    outputPath: text(f.outputPath ?? f.output_path),
    pageCount: count(f.pageCount ?? f.page_count),
    error: text(f.error),
    sourceHash: text(f.sourceHash),
    outputHash: text(f.outputHash),
    outputBytes: count(f.outputBytes),
    encrypted: f.encrypted === true,
  };
}

// A "word-to-pdf-progress" of the running job: "done" carries the final
// state of the document at `index`.
export function applyWordProgress(states: WordFileState[], payload: unknown): WordFileState[] {
  const p = (payload ?? {}) as Record<string, unknown>;
  const index = p.index;
  if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= states.length) return states;
  const next = [...states];
  if (p.phase === "converting") next[index] = { ...next[index], status: "pending" };
  else if (p.phase === "done") next[index] = { ...next[index], ...readFile(p.file) } as WordFileState;
  return next;
}

export function applyWordAnswer(states: WordFileState[], answer: ConvertWordToPdfResult): WordFileState[] {
  const files = Array.isArray(answer?.files) ? answer.files : [];
  return states.map((s, i) => {
    const read = readFile(files[i]);
    const status = read.status === "pending" || !read.status ? (answer.cancelled ? "cancelled" : s.status) : read.status;
    return { ...s, ...read, status } as WordFileState;
  });
}

// The recovery record of a converted document, kept in web storage so its
// result can be shown and checked again later.
export interface WordHistoryEntry {
  inputPath: string;
  name: string;
  archive: WordArchiveInput | null;
  sourceHash?: string;
  outputPath?: string;
  outputHash?: string;
  outputBytes?: number;
  at: number;
}

export const WORD_HISTORY_KEY = "plovarix-word-history";
export const MAX_WORD_HISTORY = 20;

export function loadWordHistory(): WordHistoryEntry[] {
  const stored = readStored<unknown>(WORD_HISTORY_KEY, []);
  return Array.isArray(stored) ? (stored.filter((e) => e && typeof e.inputPath === "string") as WordHistoryEntry[]) : [];
}

// The newest records first; one per document.
export function rememberWordResults(entries: WordHistoryEntry[], previous: WordHistoryEntry[] = loadWordHistory()): WordHistoryEntry[] {
  const fresh = entries.filter((e) => e.outputPath);
  const kept = previous.filter((p) => !fresh.some((f) => f.inputPath === p.inputPath));
  const next = [...fresh, ...kept].slice(0, MAX_WORD_HISTORY);
  writeStored(WORD_HISTORY_KEY, next);
  return next;
}

export function historyItems(entries: WordHistoryEntry[]): WordHistoryRequest[] {
  return entries.map((e) => ({
    inputPath: e.inputPath,
    archive: e.archive,
    sourceHash: e.sourceHash ?? null,
    outputPath: e.outputPath ?? null,
    outputHash: e.outputHash ?? null,
    outputBytes: e.outputBytes ?? null,
  }));
}

export interface HistoryState {
  source: string;
  output: string;
}

// The answer of inspect_word_history, one state per record; anything but
// an array of the same length is refused.
export function readHistoryAnswer(answer: unknown, count: number): HistoryState[] {
  if (!Array.isArray(answer) || answer.length !== count) throw new Error("word-render:history-failed");
  return answer.map((a) => ({
    source: typeof a?.sourceState === "string" ? a.sourceState : "unknown",
    output: typeof a?.outputState === "string" ? a.outputState : "unknown",
  }));
}
