// A Word document from the blocks of PDF pages in reading order: one
// paragraph per text block with its sizes and styles, pictures at their
// place and size (never wider than the text column), and each PDF page
// starting on a new page. The page size is the first PDF page's.
import { Document, ImageRun, Packer, Paragraph, TextRun } from "docx";
import type { Block } from "./layout";

export interface DocxPage {
  width: number;
  height: number;
  blocks: Block[];
}

// Points to twentieths of a point, and to pixels at 96 to the inch.
const TWIPS = 20;
const PIXELS = 96 / 72;
const MARGIN_POINTS = 54;

export async function buildDocx(pages: readonly DocxPage[], title = ""): Promise<Uint8Array> {
  const first = pages[0] ?? { width: 595, height: 842, blocks: [] };
  const columnPoints = Math.max(first.width - 2 * MARGIN_POINTS, 72);
  const children: Paragraph[] = [];
  pages.forEach((page, pageIndex) => {
    let startsPage = pageIndex > 0;
    for (const block of page.blocks) {
      if (block.kind === "picture") {
        const p = block.picture;
        const scale = Math.min(1, columnPoints / Math.max(p.width, 1));
        children.push(
          new Paragraph({
            pageBreakBefore: startsPage,
            children: [
              new ImageRun({
                type: "png",
                data: p.png,
                transformation: { width: Math.max(1, Math.round(p.width * scale * PIXELS)), height: Math.max(1, Math.round(p.height * scale * PIXELS)) },
              }),
            ],
          }),
        );
      } else {
        if (block.spans.length === 0) continue;
        children.push(
          new Paragraph({
            pageBreakBefore: startsPage,
            spacing: { after: Math.round(block.size * 0.4 * TWIPS) },
            indent: block.indent > 0 ? { firstLine: Math.round(Math.min(block.indent, columnPoints / 2) * TWIPS) } : undefined,
            children: block.spans.map(
              (s) => new TextRun({ text: s.text, bold: s.bold, italics: s.italic, size: Math.max(2, Math.round(s.size * 2)) }),
            ),
          }),
        );
      }
      startsPage = false;
    }
    // A page with nothing to read still starts a page of its own.
    if (startsPage || (pageIndex === 0 && page.blocks.length === 0)) children.push(new Paragraph({ pageBreakBefore: startsPage, children: [] }));
  });
  const document = new Document({
    title,
    creator: "PlovArix Desktop",
    sections: [
      {
        properties: {
          page: {
            size: { width: Math.round(first.width * TWIPS), height: Math.round(first.height * TWIPS) },
            margin: { top: MARGIN_POINTS * TWIPS, bottom: MARGIN_POINTS * TWIPS, left: MARGIN_POINTS * TWIPS, right: MARGIN_POINTS * TWIPS },
          },
        },
        children,
      },
    ],
  });
  return Packer.pack(document, "uint8array");
}
