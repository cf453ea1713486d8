// The disk-space answers as the page reads them, and the map drawn from a
// children page: its tiles plus one tile for the sized children the tiles
// leave out, laid out as a squarified treemap.
import { hierarchy, treemap, treemapSquarify } from "d3-hierarchy";
import { CommandError } from "../../client";
import { byteTotalOrNull, DISK_RESULT, readByteTotal, type ByteTotal } from "../shared/native_bytes";

export type NodeKind = "directory" | "file" | "skipped";

export interface DiskNode {
  id: number;
  parent: number | null;
  name: string;
  path: string;
  kind: NodeKind;
  bytes: ByteTotal;
  files: number;
  directories: number;
  partial: boolean;
  reason: string | null;
}

export interface DiskIssue {
  path: string;
  reason: string;
}

export interface DiskSummary {
  jobId: string;
  root: DiskNode;
  files: number;
  directories: number;
  entries: number;
  // Symbolic links and mount points: listed, not entered, never a failure.
  links: number;
  skipped: number;
  issueCount: number;
  issues: DiskIssue[];
  cancelled: boolean;
  partial: boolean;
  limitReason: string | null;
  elapsedMs: number;
}

export interface DiskPage {
  jobId: string;
  node: DiskNode;
  breadcrumbs: DiskNode[];
  items: DiskNode[];
  total: number;
  offset: number;
  limit: number;
  tiles: DiskNode[];
  otherBytes: ByteTotal;
  otherCount: number;
  zeroCount: number;
}

export interface DiskProgress {
  files: number;
  directories: number;
  entries: number;
  bytes: ByteTotal;
  skipped: number;
  currentPath: string;
  elapsedMs: number;
}

const bad = (): never => {
  throw new CommandError(DISK_RESULT);
};
const record = (raw: unknown): Record<string, unknown> =>
  raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : bad();
const count = (raw: unknown): number => (typeof raw === "number" && Number.isFinite(raw) && raw >= 0 ? raw : bad());
const text = (raw: unknown): string => (typeof raw === "string" ? raw : bad());
const list = (raw: unknown): unknown[] => (Array.isArray(raw) ? raw : bad());

export function readNode(raw: unknown): DiskNode {
  const r = record(raw);
  const kind = r.kind === "directory" || r.kind === "file" || r.kind === "skipped" ? r.kind : bad();
  return {
    id: count(r.id),
    parent: r.parent === null || r.parent === undefined ? null : count(r.parent),
    name: text(r.name),
    path: text(r.path),
    kind,
    bytes: readByteTotal(r.bytes),
    files: count(r.files),
    directories: count(r.directories ?? 0),
    partial: r.partial === true,
    reason: typeof r.reason === "string" ? r.reason : null,
  };
}

export function readSummary(raw: unknown): DiskSummary {
  const r = record(raw);
  return {
    jobId: text(r.jobId),
    root: readNode(r.root),
    files: count(r.files),
    directories: count(r.directories),
    entries: count(r.entries),
    links: count(r.links ?? 0),
    skipped: count(r.skipped),
    issueCount: count(r.issueCount ?? r.skipped),
    issues: list(r.issues ?? []).slice(0, 100).map((i) => {
      const issue = record(i);
      return { path: text(issue.path), reason: text(issue.reason) };
    }),
    cancelled: r.cancelled === true,
    partial: r.partial === true,
    limitReason: typeof r.limitReason === "string" ? r.limitReason : null,
    elapsedMs: count(r.elapsedMs ?? 0),
  };
}

export function readPage(raw: unknown): DiskPage {
  const r = record(raw);
  return {
    jobId: text(r.jobId),
    node: readNode(r.node),
    breadcrumbs: list(r.breadcrumbs).map(readNode),
    items: list(r.items).map(readNode),
    total: count(r.total),
    offset: count(r.offset),
    limit: count(r.limit),
    tiles: list(r.tiles).map(readNode),
    otherBytes: readByteTotal(r.otherBytes),
    otherCount: count(r.otherCount),
    zeroCount: count(r.zeroCount),
  };
}

const finite = (raw: unknown): raw is number => typeof raw === "number" && Number.isFinite(raw);

// A progress event of the running job, or null: another job's, or one whose
// bytes or counts are not figures.
export function readProgress(jobId: string, payload: unknown): DiskProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (p.jobId !== jobId) return null;
  const bytes = byteTotalOrNull(p.bytes);
  if (!bytes || !finite(p.files) || !finite(p.directories)) return null;
  if (p.entries !== undefined && !finite(p.entries)) return null;
  return {
    files: p.files,
    directories: p.directories,
    entries: finite(p.entries) ? p.entries : 0,
    bytes,
    skipped: finite(p.skipped) ? p.skipped : 0,
    currentPath: typeof p.currentPath === "string" ? p.currentPath : "",
    elapsedMs: finite(p.elapsedMs) ? p.elapsedMs : 0,
  };
}

// One tile of the map: a child of the folder, or the rest of its sized
// children together.
export interface MapEntry {
  key: string;
  node: DiskNode | null;
  bytes: number;
  lowerBound: boolean;
  // For the "other" tile: how many children it stands for.
  count: number;
}

export interface MapInput {
  entries: MapEntry[];
  // Tiles, plus the children in "other", plus the empty ones: every child.
  accounted: number;
}

export function mapInput(page: DiskPage): MapInput {
  const entries: MapEntry[] = page.tiles
    .filter((n) => n.bytes.value > 0)
    .map((n) => ({ key: "n" + n.id, node: n, bytes: n.bytes.value, lowerBound: n.bytes.lowerBound, count: 1 }));
  if (page.otherCount > 0 && page.otherBytes.value > 0) {
    entries.push({ key: "other", node: null, bytes: page.otherBytes.value, lowerBound: page.otherBytes.lowerBound, count: page.otherCount });
  }
  return { entries, accounted: page.tiles.length + page.otherCount + page.zeroCount };
}

export interface PlacedTile extends MapEntry {
  x: number;
  y: number;
  width: number;
  height: number;
  // The tile's part of the folder's size, 0 to 1.
  share: number;
}

interface LayoutDatum {
  entry?: MapEntry;
  children?: LayoutDatum[];
}

// The tiles in a width × height box, largest first. Sizes past 2^53 are
// already rounded; their order is kept by the answer's own order.
export function layoutMap(input: MapInput, width: number, height: number): PlacedTile[] {
  if (input.entries.length === 0 || width <= 0 || height <= 0) return [];
  const total = input.entries.reduce((sum, e) => sum + e.bytes, 0);
  const root = hierarchy<LayoutDatum>({ children: input.entries.map((entry) => ({ entry })) }, (d) => d.children)
    .sum((d) => d.entry?.bytes ?? 0)
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  const laid = treemap<LayoutDatum>().tile(treemapSquarify).size([width, height]).paddingInner(2).round(true)(root);
  return laid.leaves().flatMap((leaf) => {
    const entry = leaf.data.entry;
    if (!entry) return [];
    return [{ ...entry, x: leaf.x0, y: leaf.y0, width: leaf.x1 - leaf.x0, height: leaf.y1 - leaf.y0, share: total > 0 ? entry.bytes / total : 0 }];
  });
}

export type Direction = "left" | "right" | "up" | "down";

// The tile the arrow key moves to: the nearest whose centre lies that way.
export function neighbour(tiles: readonly PlacedTile[], from: number, direction: Direction): number {
  const here = tiles[from];
  if (!here) return from;
  const cx = here.x + here.width / 2;
  const cy = here.y + here.height / 2;
  let best = from;
  let bestScore = Infinity;
  tiles.forEach((tile, index) => {
    if (index === from) return;
    const dx = tile.x + tile.width / 2 - cx;
    const dy = tile.y + tile.height / 2 - cy;
    const along = direction === "left" ? -dx : direction === "right" ? dx : direction === "up" ? -dy : dy;
    const across = direction === "left" || direction === "right" ? Math.abs(dy) : Math.abs(dx);
    if (along <= 0) return;
    const score = along + across * 2;
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best;
}

// A tile's fill: the kind picks the hue, the share of the folder how strong.
export function tileFill(tile: Pick<PlacedTile, "node" | "share">): string {
  const strength = Math.round(35 + Math.min(1, Math.sqrt(tile.share)) * 55);
  if (!tile.node) return `color-mix(in srgb, var(--pv-text-3) ${strength - 10}%, var(--pv-surface))`;
  if (tile.node.kind === "skipped") return "var(--pv-surface-3)";
  const hue = tile.node.kind === "directory" ? "var(--pv-accent)" : "#14a38b";
  return `color-mix(in srgb, ${hue} ${strength}%, var(--pv-surface))`;
}

// The label colour that reads on that fill.
export function tileInk(tile: Pick<PlacedTile, "node" | "share">): string {
  if (!tile.node || tile.node.kind === "skipped") return "var(--pv-text)";
  return Math.sqrt(tile.share) >= 0.45 ? "#ffffff" : "var(--pv-text)";
}

// A link met in the tree: shown as a link, never as something left out.
export const isLink = (node: DiskNode): boolean => node.kind === "skipped" && node.reason === "link";
