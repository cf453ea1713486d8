// Text extraction off the page's main thread: PDF pages through pdf.js, the
// other kinds through the scanners of extract.ts. One document at a time.
import { cutText, MAX_TEXT_CHARS, plainText, type Extracted } from "./extract";
import type { ExtractReply, ExtractRequest } from "./extract_protocol";

interface TextItem {
  str?: string;
  hasEOL?: boolean;
}

// The webview's streams cannot be walked with for-await, so the page's text
// is read chunk by chunk.
async function pageText(page: { streamTextContent(): ReadableStream<{ items: unknown[] }> }): Promise<string> {
  const reader = page.streamTextContent().getReader();
  let text = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return text;
    for (const raw of value.items) {
      const item = raw as TextItem;
      if (typeof item.str === "string") text += item.str;
      if (item.hasEOL) text += "\n";
    }
  }
}

async function pdfText(data: ArrayBuffer): Promise<Extracted> {
  // Loaded on the first PDF: the other kinds need none of it.
  const { openPdf } = await import("../../shared/pdf/pdfjs_document");
  const doc = await openPdf(data);
  try {
    const parts: string[] = [];
    let length = 0;
    // Pages past the stored length are not read at all.
    for (let n = 1; n <= doc.numPages && length <= MAX_TEXT_CHARS; n++) {
      const page = await doc.getPage(n);
      try {
        const text = await pageText(page as never);
        parts.push(text);
        length += text.length + 1;
      } finally {
        page.cleanup();
      }
    }
    const cut = cutText(parts.join("\n").trim());
    // Pages left unread were cut as well.
    return { text: cut.text, truncated: cut.truncated || parts.length < doc.numPages };
  } finally {
    await doc.destroy();
  }
}

async function extract(request: ExtractRequest): Promise<Extracted> {
  if (request.kind === "pdf") return pdfText(request.data);
  return cutText(plainText(request.kind, new Uint8Array(request.data)));
}

let chain: Promise<unknown> = Promise.resolve();
self.onmessage = (event: MessageEvent<ExtractRequest>) => {
  const request = event.data;
  chain = chain.then(async () => {
    let reply: ExtractReply;
    try {
      reply = { id: request.id, ok: true, ...(await extract(request)) };
    } catch (error) {
      reply = { id: request.id, ok: false, error: String((error as Error)?.message ?? error) };
    }
    (self as unknown as Worker).postMessage(reply);
  });
};
