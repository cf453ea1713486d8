// Reading order of a PDF page: its text runs and pictures, in page
// coordinates with y growing downwards, cut recursively into blocks along
// the white gaps between them (columns left to right, bands top to bottom),
// then each block's runs joined into lines and the lines into paragraphs.

export interface TextRun {
  text: string;
  x: number;
  // The baseline, and the run's height (about its font size).
  baseline: number;
  size: number;
  width: number;
  bold: boolean;
  italic: boolean;
}

export interface PagePicture {
  x: number;
  y: number;
  width: number;
  height: number;
  // PNG bytes and pixel size.
  png: Uint8Array;
  pixelWidth: number;
  pixelHeight: number;
}

export interface PageContent {
  width: number;
  height: number;
  runs: TextRun[];
  pictures: PagePicture[];
}

export interface Span {
  text: string;
  size: number;
  bold: boolean;
  italic: boolean;
}

export type Block =
  | { kind: "paragraph"; spans: Span[]; size: number; indent: number }
  | { kind: "picture"; picture: PagePicture };

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
  run?: TextRun;
  picture?: PagePicture;
}

function boxOf(run: TextRun): Box {
  return { left: run.x, right: run.x + Math.max(run.width, 0), top: run.baseline - run.size, bottom: run.baseline + run.size * 0.2, run };
}

function pictureBox(picture: PagePicture): Box {
  return { left: picture.x, right: picture.x + picture.width, top: picture.y, bottom: picture.y + picture.height, picture };
}

function median(values: number[], fallback: number): number {
  if (values.length === 0) return fallback;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

interface Gap {
  start: number;
  end: number;
}

// The gaps of at least `min` between the boxes' extents along one axis.
function gaps(boxes: Box[], from: (b: Box) => number, to: (b: Box) => number, min: number): Gap[] {
  const sorted = [...boxes].sort((a, b) => from(a) - from(b));
  const out: Gap[] = [];
  let reach = to(sorted[0]);
  for (const box of sorted.slice(1)) {
    if (from(box) - reach >= min) out.push({ start: reach, end: from(box) });
    reach = Math.max(reach, to(box));
  }
  return out;
}

function splitAt(boxes: Box[], cuts: Gap[], at: (b: Box) => number): Box[][] {
  const groups: Box[][] = cuts.map(() => []).concat([[]]);
  for (const box of boxes) {
    let i = 0;
    while (i < cuts.length && at(box) > (cuts[i].start + cuts[i].end) / 2) i++;
    groups[i].push(box);
  }
  return groups.filter((g) => g.length > 0);
}

const height = (group: Box[]) => Math.max(...group.map((b) => b.bottom)) - Math.min(...group.map((b) => b.top));
const middleX = (b: Box) => (b.left + b.right) / 2;
const middleY = (b: Box) => (b.top + b.bottom) / 2;

// The gutters of a block: gaps that run through it from top to bottom, each
// side taller than a line (so a wide space inside one line is no gutter).
function gutters(boxes: Box[], fontSize: number): Gap[] {
  if (boxes.length < 2) return [];
  return gaps(boxes, (b) => b.left, (b) => b.right, Math.max(fontSize, 6)).filter((gap) => {
    const sides = splitAt(boxes, [gap], middleX);
    return sides.length === 2 && sides.every((p) => height(p) >= fontSize * 1.5 || p.some((b) => b.picture));
  });
}

// A band none of whose boxes straddles the middle of a gutter of the band
// above (or the other way round) belongs to the same columns: a picture
// below the end of the right column, say.
function sameColumns(a: Box[], b: Box[], fontSize: number): boolean {
  const clear = (boxes: Box[], gap: Gap) => {
    const middle = (gap.start + gap.end) / 2;
    return boxes.every((box) => box.right <= middle || box.left >= middle);
  };
  return gutters(a, fontSize).some((g) => clear(b, g)) || gutters(b, fontSize).some((g) => clear(a, g));
}

// Columns first, read one after the other; otherwise bands top to bottom,
// where bands that share columns are read as one block.
function cut(boxes: Box[], fontSize: number, out: Box[][]): void {
  if (boxes.length <= 1) {
    if (boxes.length) out.push(boxes);
    return;
  }
  const columns = gutters(boxes, fontSize);
  if (columns.length > 0) {
    for (const part of splitAt(boxes, columns, middleX)) cut(part, fontSize, out);
    return;
  }
  const bands = splitAt(boxes, gaps(boxes, (b) => b.top, (b) => b.bottom, fontSize * 0.5), middleY);
  if (bands.length <= 1) {
    out.push(boxes);
    return;
  }
  const merged: Box[][] = [];
  for (const band of bands) {
    const last = merged[merged.length - 1];
    if (last && sameColumns(last, band, fontSize)) merged[merged.length - 1] = last.concat(band);
    else merged.push(band);
  }
  for (const part of merged.length > 1 ? merged : bands) cut(part, fontSize, out);
}

const CJK = /[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/;

const bothCjk = (before: string, after: string) => CJK.test(before.slice(-1)) && CJK.test(after[0] ?? "");
const sameStyle = (a: Span, b: Span) => a.bold === b.bold && a.italic === b.italic && Math.abs(a.size - b.size) < 0.5;

interface Line {
  runs: TextRun[];
  left: number;
  right: number;
  baseline: number;
  size: number;
}

function linesOf(runs: TextRun[]): Line[] {
  const sorted = [...runs].sort((a, b) => a.baseline - b.baseline || a.x - b.x);
  const lines: Line[] = [];
  for (const run of sorted) {
    const line = lines.find((l) => Math.abs(l.baseline - run.baseline) < Math.min(l.size, run.size) * 0.5);
    if (line) {
      line.runs.push(run);
      line.left = Math.min(line.left, run.x);
      line.right = Math.max(line.right, run.x + run.width);
      line.size = Math.max(line.size, run.size);
    } else {
      lines.push({ runs: [run], left: run.x, right: run.x + run.width, baseline: run.baseline, size: run.size });
    }
  }
  for (const line of lines) line.runs.sort((a, b) => a.x - b.x);
  return lines.sort((a, b) => a.baseline - b.baseline);
}

// The runs of one line as spans; runs of the same style merge, and a gap
// wider than a fraction of the font size becomes a space.
function lineSpans(line: Line): Span[] {
  const spans: Span[] = [];
  let end = -Infinity;
  for (const run of line.runs) {
    const span: Span = { text: run.text, size: run.size, bold: run.bold, italic: run.italic };
    const last = spans[spans.length - 1];
    if (last && run.x - end > run.size * 0.15 && !/\s$/.test(last.text) && !/^\s/.test(span.text) && !bothCjk(last.text, span.text)) {
      span.text = " " + span.text;
    }
    if (last && sameStyle(last, span)) last.text += span.text;
    else spans.push(span);
    end = Math.max(end, run.x + run.width);
  }
  return spans;
}

// The next line of a paragraph: a space between the lines (none between
// Chinese characters), or the hyphen of a word broken over them dropped.
function appendSpans(into: Span[], spans: Span[]): void {
  if (spans.length === 0) return;
  const first = { ...spans[0] };
  const last = into[into.length - 1];
  if (last) {
    if (/[A-Za-z]-$/.test(last.text) && /^[a-z]/.test(first.text)) last.text = last.text.slice(0, -1);
    else if (!/\s$/.test(last.text) && !/^\s/.test(first.text) && !bothCjk(last.text, first.text)) first.text = " " + first.text;
  }
  for (const span of [first, ...spans.slice(1)]) {
    const tail = into[into.length - 1];
    if (tail && sameStyle(tail, span)) tail.text += span.text;
    else into.push({ ...span });
  }
}

// A block's lines as paragraphs: a new one starts where a line is indented
// against the block, or the line before ended well short of its right edge.
function paragraphsOf(runs: TextRun[]): Block[] {
  const lines = linesOf(runs.filter((r) => r.text.trim() !== "")).filter((l) => l.runs.length > 0);
  if (lines.length === 0) return [];
  const left = Math.min(...lines.map((l) => l.left));
  const right = Math.max(...lines.map((l) => l.right));
  const width = Math.max(right - left, 1);
  const blocks: Block[] = [];
  let current: { spans: Span[]; sizes: number[]; indent: number } | null = null;
  let previous: Line | null = null;
  for (const line of lines) {
    const indented = line.left - left > line.size * 1.5;
    const shortBefore = previous !== null && previous.right < left + width * 0.6;
    if (!current || indented || shortBefore) {
      if (current) blocks.push(finish(current));
      current = { spans: [], sizes: [], indent: Math.max(0, line.left - left) };
    }
    appendSpans(current.spans, lineSpans(line));
    current.sizes.push(line.size);
    previous = line;
  }
  if (current) blocks.push(finish(current));
  return blocks;
}

function finish(p: { spans: Span[]; sizes: number[]; indent: number }): Block {
  const spans = p.spans.map((s) => ({ ...s, text: s.text.replace(/\s+/g, " ") }));
  if (spans.length > 0) spans[0].text = spans[0].text.trimStart();
  if (spans.length > 0) spans[spans.length - 1].text = spans[spans.length - 1].text.trimEnd();
  return { kind: "paragraph", spans: spans.filter((s) => s.text !== ""), size: median(p.sizes, 11), indent: p.indent };
}

export function readingOrder(page: PageContent): Block[] {
  const boxes = [...page.runs.filter((r) => r.text.trim() !== "" && r.size > 0).map(boxOf), ...page.pictures.map(pictureBox)];
  if (boxes.length === 0) return [];
  const fontSize = median(page.runs.map((r) => r.size), 11);
  const groups: Box[][] = [];
  cut(boxes, fontSize, groups);
  const blocks: Block[] = [];
  for (const group of groups) {
    // Pictures and text of one group keep their top-to-bottom order.
    const pictures = group.filter((b) => b.picture).sort((a, b) => a.top - b.top);
    const runs = group.filter((b) => b.run).map((b) => b.run!);
    const text = paragraphsOf(runs);
    const top = runs.length ? Math.min(...runs.map((r) => r.baseline - r.size)) : Infinity;
    const before = pictures.filter((p) => p.top <= top);
    const after = pictures.filter((p) => p.top > top);
    for (const p of before) blocks.push({ kind: "picture", picture: p.picture! });
    blocks.push(...text);
    for (const p of after) blocks.push({ kind: "picture", picture: p.picture! });
  }
  return blocks;
}

// The plain text of blocks, a paragraph a line (for checks and previews).
export function blocksText(blocks: Block[]): string {
  return blocks
    .filter((b): b is Extract<Block, { kind: "paragraph" }> => b.kind === "paragraph")
    .map((b) => b.spans.map((s) => s.text).join(""))
    .join("\n");
}
