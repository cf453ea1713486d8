// Marks drawn over the selection, in picture pixels, with undo and redo.
export const ANNOTATION_LIMIT = 500;
export const TEXT_LIMIT = 2000;
export const ANNOTATION_LIMIT_CODE = "screenshot:annotation-limit";
export const TEXT_OVERFLOW_CODE = "screenshot:text-overflow";

export type Tool = "rect" | "ellipse" | "arrow" | "line" | "pen" | "marker" | "text" | "step" | "mosaic";
export const TOOLS: readonly Tool[] = ["rect", "ellipse", "arrow", "line", "pen", "marker", "text", "step", "mosaic"];

export interface Point {
  x: number;
  y: number;
}

export interface Annotation {
  tool: Tool;
  color: string;
  width: number;
  points: Point[]; // two corners, the ends, or the whole stroke
  text?: string;
  step?: number;
}

export class AnnotationError extends Error {}

export class Annotations {
  private done: Annotation[] = [];
  private undone: Annotation[] = [];

  get items(): readonly Annotation[] {
    return this.done;
  }
  get canUndo(): boolean {
    return this.done.length > 0;
  }
  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  add(annotation: Annotation): void {
    if (this.done.length >= ANNOTATION_LIMIT) throw new AnnotationError(ANNOTATION_LIMIT_CODE);
    if (annotation.text !== undefined && [...annotation.text].length > TEXT_LIMIT) {
      throw new AnnotationError(TEXT_OVERFLOW_CODE);
    }
    this.done.push(annotation);
    this.undone = [];
  }
  undo(): void {
    const last = this.done.pop();
    if (last) this.undone.push(last);
  }
  redo(): void {
    const next = this.undone.pop();
    if (next) this.done.push(next);
  }
  clear(): void {
    this.done = [];
    this.undone = [];
  }
  // The number the next step mark shows.
  nextStep(): number {
    return this.done.filter((a) => a.tool === "step").length + 1;
  }
}

// Whether a finished drag makes a mark (a click makes none but text and steps).
export function isMark(a: Annotation): boolean {
  if (a.tool === "text") return (a.text ?? "").trim() !== "";
  if (a.tool === "step") return a.points.length >= 1;
  if (a.tool === "pen" || a.tool === "marker") return a.points.length >= 2;
  if (a.points.length < 2) return false;
  const [p, q] = [a.points[0], a.points[a.points.length - 1]];
  return Math.abs(p.x - q.x) >= 2 || Math.abs(p.y - q.y) >= 2;
}

export const MOSAIC_BLOCK = 10;

// Draws one mark; `source` is the desktop picture (for the mosaic), drawn
// with the context's own transform.
export function drawAnnotation(ctx: CanvasRenderingContext2D, a: Annotation, source: CanvasImageSource | null): void {
  const [p, q] = [a.points[0], a.points[a.points.length - 1]];
  ctx.save();
  ctx.strokeStyle = a.color;
  ctx.fillStyle = a.color;
  ctx.lineWidth = a.width;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  switch (a.tool) {
    case "rect":
      ctx.strokeRect(Math.min(p.x, q.x), Math.min(p.y, q.y), Math.abs(q.x - p.x), Math.abs(q.y - p.y));
      break;
    case "ellipse":
      ctx.beginPath();
      ctx.ellipse((p.x + q.x) / 2, (p.y + q.y) / 2, Math.abs(q.x - p.x) / 2, Math.abs(q.y - p.y) / 2, 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    case "line":
    case "arrow": {
      ctx.beginPath();
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(q.x, q.y);
      ctx.stroke();
      if (a.tool === "arrow") {
        const angle = Math.atan2(q.y - p.y, q.x - p.x);
        const head = Math.max(10, a.width * 4);
        ctx.beginPath();
        ctx.moveTo(q.x, q.y);
        ctx.lineTo(q.x - head * Math.cos(angle - Math.PI / 7), q.y - head * Math.sin(angle - Math.PI / 7));
        ctx.lineTo(q.x - head * Math.cos(angle + Math.PI / 7), q.y - head * Math.sin(angle + Math.PI / 7));
        ctx.closePath();
        ctx.fill();
      }
      break;
    }
    case "pen":
    case "marker":
      if (a.tool === "marker") {
        ctx.globalAlpha = 0.4;
        ctx.lineWidth = a.width * 4;
        ctx.lineCap = "square";
      }
      ctx.beginPath();
      ctx.moveTo(p.x, p.y);
      for (const point of a.points.slice(1)) ctx.lineTo(point.x, point.y);
      ctx.stroke();
      break;
    case "text":
      ctx.font = `${Math.max(12, a.width * 6)}px sans-serif`;
      ctx.textBaseline = "top";
      (a.text ?? "").split("\n").forEach((line, i) => ctx.fillText(line, p.x, p.y + i * Math.max(12, a.width * 6) * 1.25));
      break;
    case "step": {
      const r = Math.max(10, a.width * 4);
      ctx.beginPath();
      ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = "#ffffff";
      ctx.font = `bold ${r}px sans-serif`;
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(String(a.step ?? 1), p.x, p.y + 1);
      break;
    }
    case "mosaic": {
      if (!source) break;
      const left = Math.floor(Math.min(p.x, q.x));
      const top = Math.floor(Math.min(p.y, q.y));
      const w = Math.ceil(Math.abs(q.x - p.x));
      const h = Math.ceil(Math.abs(q.y - p.y));
      if (w < 1 || h < 1) break;
      // Shrink, then draw back up without smoothing: blocks of one colour.
      const small = document.createElement("canvas");
      small.width = Math.max(1, Math.ceil(w / MOSAIC_BLOCK));
      small.height = Math.max(1, Math.ceil(h / MOSAIC_BLOCK));
      const sctx = small.getContext("2d")!;
      sctx.drawImage(source, left, top, w, h, 0, 0, small.width, small.height);
      ctx.beginPath();
      ctx.rect(left, top, w, h);
      ctx.clip();
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, small.width, small.height, left, top, small.width * MOSAIC_BLOCK, small.height * MOSAIC_BLOCK);
      break;
    }
  }
  ctx.restore();
}
