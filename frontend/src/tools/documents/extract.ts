// Plain text of the document kinds the index takes, from the file's bytes.
// These run in the extraction worker, which has no DOM: the Word body is read
// from its XML and an HTML page from its markup by small scanners of our own.
import { unzipSync } from "fflate";

export type DocumentKind = "pdf" | "docx" | "html" | "text";

// The text stored per document, in characters (code points).
export const MAX_TEXT_CHARS = 200_000;
// The unpacked Word body read at most: a packed file of 64 MB holds far less
// text than this, and a ZIP that claims more is refused rather than unpacked.
export const MAX_DOCX_XML_BYTES = 256 * 1024 * 1024;

const KINDS: Record<string, DocumentKind> = {
  pdf: "pdf",
  docx: "docx",
  htm: "html",
  html: "html",
  md: "text",
  markdown: "text",
  txt: "text",
  csv: "text",
  tsv: "text",
  json: "text",
};

// The kind by the file name's extension, as the native listing counts documents.
export function documentKind(path: string): DocumentKind | null {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return KINDS[name.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase())] ?? null;
}

export interface Extracted {
  text: string;
  truncated: boolean;
}

// The first MAX_TEXT_CHARS characters, never splitting a surrogate pair.
export function cutText(text: string, limit = MAX_TEXT_CHARS): Extracted {
  // Each character is one or two UTF-16 units: short texts need no count.
  if (text.length <= limit) return { text, truncated: false };
  let units = 0;
  for (let chars = 0; chars < limit && units < text.length; chars++) {
    const code = text.charCodeAt(units);
    units += code >= 0xd800 && code <= 0xdbff && units + 1 < text.length ? 2 : 1;
  }
  return units >= text.length ? { text, truncated: false } : { text: text.slice(0, units), truncated: true };
}

export function decodeUtf8(bytes: Uint8Array): string {
  // TextDecoder drops a leading byte-order mark itself.
  return new TextDecoder("utf-8").decode(bytes);
}

const NAMED: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0", copy: "©", reg: "®", trade: "™",
  hellip: "…", mdash: "—", ndash: "–", lsquo: "‘", rsquo: "’", ldquo: "“", rdquo: "”", laquo: "«", raquo: "»",
  middot: "·", bull: "•", euro: "€", pound: "£", yen: "¥", cent: "¢", sect: "§", deg: "°", times: "×",
  divide: "÷", plusmn: "±", para: "¶", shy: "\u00ad", ensp: "\u2002", emsp: "\u2003", thinsp: "\u2009",
  zwnj: "\u200c", zwj: "\u200d",
};

// Character references: numeric ones and the common named ones; an unknown
// name stays as written.
export function decodeEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]*);?/g, (whole, ref: string) => {
    if (ref[0] === "#") {
      const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      if (!Number.isFinite(code) || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return "\ufffd";
      return String.fromCodePoint(code);
    }
    return NAMED[ref] ?? NAMED[ref.toLowerCase()] ?? whole;
  });
}

// Elements whose content is not text of the page.
const HIDDEN = ["script", "style", "noscript", "template", "head", "svg", "math", "iframe", "object"];
// Elements that start a new line of their own.
const BLOCKS = new Set([
  "address", "article", "aside", "blockquote", "br", "dd", "details", "div", "dl", "dt", "figcaption", "figure", "footer",
  "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section", "summary",
  "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr", "ul",
]);

// The text an HTML page shows: comments, hidden elements and tags removed,
// references decoded, blocks on lines of their own. The title is kept (it
// names the page), the rest of the head is not.
export function htmlText(html: string): string {
  const title = /<title\b[^>]*>([\s\S]*?)<\/title\s*>/i.exec(html)?.[1] ?? "";
  let body = html.replace(/<!--[\s\S]*?(?:-->|$)/g, " ").replace(/<!\[CDATA\[[\s\S]*?(?:\]\]>|$)/g, " ");
  for (const name of HIDDEN) {
    body = body.replace(new RegExp(`<${name}\\b[^>]*>[\\s\\S]*?(?:</${name}\\s*>|$)`, "gi"), " ");
  }
  // Line breaks of the source are blanks; only blocks break lines. A "<"
  // that starts no tag is text.
  body = body.replace(/\s+/g, " ").replace(/<[!/?]?([A-Za-z][A-Za-z0-9-]*)(?:[^>"']|"[^"]*"|'[^']*')*>/g, (_tag, name: string) =>
    BLOCKS.has(name.toLowerCase()) ? "\n" : " ",
  );
  const lines = [title, body]
    .join("\n")
    .split("\n")
    .map((line) => decodeEntities(line).replace(/[ \t]+/g, " ").trim())
    .filter((line) => line.length > 0);
  return lines.join("\n");
}

// The text of a Word body (word/document.xml): runs of w:t joined, w:tab as
// a tab, w:br and w:cr as line breaks, one line per paragraph.
export function wordXmlText(xml: string): string {
  const out: string[] = [];
  const tag = /<(\/?)w:(t|tab|br|cr|p)\b([^>]*?)(\/?)>/g;
  let inText = false;
  let textStart = 0;
  for (let m = tag.exec(xml); m; m = tag.exec(xml)) {
    const [whole, closing, name, , selfClosing] = m;
    if (name === "t") {
      if (closing) {
        if (inText) out.push(decodeEntities(xml.slice(textStart, m.index)));
        inText = false;
      } else if (!selfClosing) {
        inText = true;
        textStart = m.index + whole.length;
      }
    } else if (inText) {
      continue;
    } else if (name === "tab" && !closing) {
      out.push("\t");
    } else if ((name === "br" || name === "cr") && !closing) {
      out.push("\n");
    } else if (name === "p" && (closing || selfClosing)) {
      out.push("\n");
    }
  }
  return out.join("").replace(/\n{3,}/g, "\n\n").trim();
}

// The Word document's body text; the archive is refused when it has no body
// or its body would unpack beyond the limit.
export function docxText(bytes: Uint8Array): string {
  let tooLarge = false;
  const files = unzipSync(bytes, {
    filter: (file) => {
      if (file.name !== "word/document.xml") return false;
      if (file.originalSize > MAX_DOCX_XML_BYTES) tooLarge = true;
      return !tooLarge;
    },
  });
  if (tooLarge) throw new Error("The Word document's body is too large");
  const xml = files["word/document.xml"];
  if (!xml) throw new Error("No Word document body");
  return wordXmlText(decodeUtf8(xml));
}

// The text of every kind but PDF, which needs the PDF library.
export function plainText(kind: Exclude<DocumentKind, "pdf">, bytes: Uint8Array): string {
  switch (kind) {
    case "docx":
      return docxText(bytes);
    case "html":
      return htmlText(decodeUtf8(bytes));
    case "text":
      return decodeUtf8(bytes);
  }
}
