// The Word document the page writes from a PDF: a two-column page with a
// title across both columns and a picture reads title, left column, picture,
// right column, and the picture is in the package.
import { strFromU8, unzipSync } from "fflate";
import { PDFDocument, StandardFonts, rgb } from "pdf-lib";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import { describe, expect, it } from "vitest";
import { buildDocx } from "../src/tools/pdf_pages/docx_writer";
import { blocksText, readingOrder, type PageContent, type TextRun } from "../src/tools/pdf_pages/layout";
import { encodePng } from "../src/tools/pdf_pages/png";
import { readPage } from "../src/tools/pdf_pages/read_page";

function squarePng(side: number): Uint8Array {
  const rgba = new Uint8Array(side * side * 4);
  for (let i = 0; i < side * side; i++) rgba.set([200, 40, 40, 255], i * 4);
  return encodePng(rgba, side, side);
}

async function twoColumnPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([595, 842]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  page.drawText("Quarterly Report Title", { x: 150, y: 780, size: 20, font: bold });
  const left = ["Alpha begins the left", "column with several", "lines of plain text."];
  const right = ["Omega opens the right", "column after the", "picture on the left."];
  left.forEach((line, i) => page.drawText(line, { x: 60, y: 700 - i * 16, size: 12, font }));
  right.forEach((line, i) => page.drawText(line, { x: 330, y: 700 - i * 16, size: 12, font }));
  const picture = await doc.embedPng(squarePng(8));
  page.drawImage(picture, { x: 60, y: 500, width: 120, height: 120 });
  page.drawRectangle({ x: 0, y: 0, width: 1, height: 1, color: rgb(1, 1, 1) });
  return doc.save();
}

async function wordOf(pdf: Uint8Array): Promise<{ text: string; files: Record<string, Uint8Array> }> {
  const doc = await pdfjs.getDocument({ data: pdf, isOffscreenCanvasSupported: false, isImageDecoderSupported: false, verbosity: 0 } as never).promise;
  const pages = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const content = await readPage((await doc.getPage(n)) as never, pdfjs as never);
    pages.push({ width: content.width, height: content.height, blocks: readingOrder(content) });
  }
  const files = unzipSync(await buildDocx(pages, "report"));
  const xml = strFromU8(files["word/document.xml"]);
  const text = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("|");
  return { text, files };
}

describe("PDF to Word", () => {
  it("keeps the reading order of a two-column page and its picture", async () => {
    const { text, files } = await wordOf(await twoColumnPdf());
    const order = ["Quarterly Report Title", "Alpha begins the left", "lines of plain text.", "Omega opens the right", "picture on the left."];
    const at = order.map((words) => text.indexOf(words));
    expect(at.every((i) => i >= 0), text).toBe(true);
    expect(at).toEqual([...at].sort((a, b) => a - b));
    // The left column's lines are one paragraph.
    expect(text).toContain("Alpha begins the left column with several lines of plain text.");
    const media = Object.keys(files).filter((name) => name.startsWith("word/media/"));
    expect(media.length).toBe(1);
    expect([...files[media[0]].subarray(0, 4)]).toEqual([137, 80, 78, 71]);
    const xml = strFromU8(files["word/document.xml"]);
    // The picture stands between the two columns' paragraphs.
    expect(xml.indexOf("<w:drawing>")).toBeGreaterThan(xml.indexOf("plain text."));
    expect(xml.indexOf("<w:drawing>")).toBeLessThan(xml.indexOf("Omega"));
    expect(xml).toMatch(/<w:b\/>|<w:b w:val="true"\/>|<w:b>/);
  });
});

describe("reading order", () => {
  const run = (text: string, x: number, baseline: number, width = 60, size = 10): TextRun => ({ text, x, baseline, size, width, bold: false, italic: false });
  const page = (runs: TextRun[]): PageContent => ({ width: 600, height: 800, runs, pictures: [] });

  it("joins a word broken over two lines and keeps Chinese lines together", () => {
    const blocks = readingOrder(page([run("infor-", 50, 100, 400), run("mation flows", 50, 112, 60), run("中文第一行", 50, 200, 400), run("第二行", 50, 212, 50)]));
    expect(blocksText(blocks)).toBe("information flows\n中文第一行第二行");
  });

  it("starts a paragraph at an indented line", () => {
    const blocks = readingOrder(page([run("first line runs wide", 50, 100, 400), run("ends here", 50, 112, 400), run("next begins", 80, 124, 370)]));
    expect(blocksText(blocks)).toBe("first line runs wide ends here\nnext begins");
  });

  it("reads a gap inside one line as a space, not as columns", () => {
    const blocks = readingOrder(page([run("Name", 50, 100, 30), run("Value", 300, 100, 30)]));
    expect(blocksText(blocks)).toBe("Name Value");
  });
});
