// Files the page makes itself, handed to the native side in order: a write
// session, chunks that each wait for the previous answer, then publishing.
// A failure or a cancel on the way always ends with the session's discard.
import type { Call } from "../client";

export class WriteCancelled extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = "WriteCancelled";
  }
}

export interface WriteSequence<S> {
  // The largest chunk the append command takes.
  chunkBytes: number;
  begin(): Promise<S>;
  append(session: S, chunk: Uint8Array, offset: number): Promise<unknown>;
  finalize(session: S): Promise<string>;
  discard(session: S): Promise<unknown>;
  // The code a cancel ends with ("pdf-compress:cancelled").
  cancelCode: string;
}

export interface WriteOptions {
  // Asked before every chunk and before publishing.
  cancelled?: () => boolean;
  onProgress?: (sent: number, total: number) => void;
}

export function* chunksOf(bytes: Uint8Array, size: number): Generator<{ chunk: Uint8Array; offset: number }> {
  for (let at = 0; at < bytes.length; at += size) yield { chunk: bytes.subarray(at, Math.min(at + size, bytes.length)), offset: at };
}

// Answers the published file's path.
export async function writeInChunks<S>(sequence: WriteSequence<S>, bytes: Uint8Array, options: WriteOptions = {}): Promise<string> {
  const cancelled = options.cancelled ?? (() => false);
  if (cancelled()) throw new WriteCancelled(sequence.cancelCode);
  const session = await sequence.begin();
  let done = false;
  try {
    for (const { chunk, offset } of chunksOf(bytes, sequence.chunkBytes)) {
      if (cancelled()) throw new WriteCancelled(sequence.cancelCode);
      await sequence.append(session, chunk, offset);
      options.onProgress?.(offset + chunk.length, bytes.length);
    }
    if (cancelled()) throw new WriteCancelled(sequence.cancelCode);
    const path = await sequence.finalize(session);
    done = true;
    return path;
  } finally {
    // A finalize that failed has ended the session already; the discard of
    // an ended session changes nothing, so it is sent on every failure.
    if (!done) await sequence.discard(session).catch(() => {});
  }
}

export const PDF_COMPRESS_CHUNK_BYTES = 1_048_576;
export const PDF_ENHANCE_CHUNK_BYTES = 1_048_576;
export const PDF_TO_WORD_CHUNK_BYTES = 2_097_152;
export const PDF_TO_WORD_MIN_BYTES = 100;
export const PDF_TO_WORD_MAX_BYTES = 67_108_864;
export const PDF_ENHANCE_MAX_BYTES = 104_857_600;
export const PDF_ENHANCE_MAX_PAGES = 100;

// A PDF made smaller in the page: checked against its input and published
// as "<stem>_compressed.pdf"; the published size must be what was sent.
export async function writeCompressedPdf(
  invoke: Call,
  request: { inputPath: string; directory: string; bytes: Uint8Array; targetBytes?: number | null },
  options: WriteOptions = {},
): Promise<string> {
  const { inputPath, directory, bytes, targetBytes } = request;
  const path = await writeInChunks<number>(
    {
      chunkBytes: PDF_COMPRESS_CHUNK_BYTES,
      cancelCode: "pdf-compress:cancelled",
      begin: () => invoke("begin_pdf_compress_write", { inputPath, directory, expectedBytes: bytes.length, targetBytes: targetBytes ?? null }),
      append: (sessionId, chunk, offset) => invoke("append_pdf_compress_chunk", { sessionId, offset, bytes: chunk }),
      finalize: (sessionId) => invoke("finalize_pdf_compress_write", { sessionId }),
      discard: (sessionId) => invoke("discard_pdf_compress_write", { sessionId }),
    },
    bytes,
    options,
  );
  const size = await invoke("get_file_size", { path });
  if (size !== bytes.length) throw new Error("pdf-compress:output-invalid");
  return path;
}

// An enhanced or scan-look PDF of `expectedPages` pages.
export function writeEnhancedPdf(
  invoke: Call,
  request: { directory: string; fileName: string; expectedPages: number; bytes: Uint8Array },
  options: WriteOptions = {},
): Promise<string> {
  const { directory, fileName, expectedPages, bytes } = request;
  if (bytes.length > PDF_ENHANCE_MAX_BYTES) return Promise.reject(new Error("pdf-enhance:output-too-large"));
  if (expectedPages < 1 || expectedPages > PDF_ENHANCE_MAX_PAGES) return Promise.reject(new Error("pdf-enhance:too-many-pages"));
  return writeInChunks<number>(
    {
      chunkBytes: PDF_ENHANCE_CHUNK_BYTES,
      cancelCode: "pdf-enhance:cancelled",
      begin: () => invoke("begin_pdf_enhance_write", { directory, fileName, expectedPages }),
      append: (sessionId, chunk) => invoke("append_pdf_enhance_chunk", { sessionId, bytes: chunk }),
      finalize: (sessionId) => invoke("finalize_pdf_enhance_write", { sessionId }),
      discard: (sessionId) => invoke("discard_pdf_enhance_write", { sessionId }),
    },
    bytes,
    options,
  );
}

// A Word document made from a PDF in the page (100 bytes to 64 MiB).
export function writeWordDocument(
  invoke: Call,
  request: { directory: string; fileName: string; bytes: Uint8Array },
  options: WriteOptions = {},
): Promise<string> {
  const { directory, fileName, bytes } = request;
  if (bytes.length < PDF_TO_WORD_MIN_BYTES || bytes.length > PDF_TO_WORD_MAX_BYTES) {
    return Promise.reject(new Error("pdf-to-word:output-large"));
  }
  return writeInChunks<string>(
    {
      chunkBytes: PDF_TO_WORD_CHUNK_BYTES,
      cancelCode: "pdf-to-word:cancelled",
      begin: () => invoke("begin_pdf_to_word_write", { directory, fileName, expectedBytes: bytes.length }),
      append: (sessionId, chunk, offset) => invoke("append_pdf_to_word_chunk", { sessionId, offset, bytes: chunk }),
      finalize: (sessionId) => invoke("finalize_pdf_to_word_write", { sessionId }),
      discard: (sessionId) => invoke("discard_pdf_to_word_write", { sessionId }),
    },
    bytes,
    options,
  );
}
