// The disk-space answers as the page keeps them, and the map drawn from a
// children page: its tiles plus one tile for the sized children the tiles
// leave out, laid out as a squarified treemap.
import { hierarchy, treemap, treemapSquarify } from "d3-hierarchy";
import { call, CommandError, readActionAnswerAs, type ActionResult, type DiskChildrenPage, type DiskNode as DiskNodeAnswer, type DiskScanIssue, type DiskScanSummary, type DiskSpaceRequest } from "../../client";
import { byteTotalOrNull, DISK_RESULT, readByteTotal, type ByteTotal } from "../shared/native_bytes";

export type NodeKind = "directory" | "file" | "skipped";

// The page's forms of the answers' records: kinds narrowed, byte totals
// read as totals, and what the page never shows left out.
export type DiskNode = Omit<DiskNodeAnswer, "kind" | "bytes" | "logicalBytes" | "duplicate"> & {
  kind: NodeKind;
  bytes: ByteTotal;
};

export type DiskIssue = DiskScanIssue;

// `links`: symbolic links and mount points, listed, not entered, never a failure.
export type DiskSummary = Omit<DiskScanSummary, "root" | "hardLinks"> & { root: DiskNode };

export type DiskPage = Omit<DiskChildrenPage, "node" | "breadcrumbs" | "items" | "tiles" | "otherBytes"> & {
  node: DiskNode;
  breadcrumbs: DiskNode[];
  items: DiskNode[];
  tiles: DiskNode[];
  otherBytes: ByteTotal;
};

export interface DiskProgress {
  files: number;
  directories: number;
  entries: number;
  bytes: ByteTotal;
  skipped: number;
  currentPath: string;
  elapsedMs: number;
}

// The scan's answers held against the table; a wrong shape is the area's
// "disk:result", as the native side words a result it could not write.
export function diskAnswer<A extends DiskSpaceRequest["action"]>(action: A, value: unknown): ActionResult<"disk_space", A> {
  return readActionAnswerAs("disk_space", action, value, DISK_RESULT);
}

export async function diskSpace<R extends DiskSpaceRequest>(request: R): Promise<ActionResult<"disk_space", R["action"]>> {
  return diskAnswer<R["action"]>(request.action, await call("disk_space", { request }));
}

const KINDS: readonly string[] = ["directory", "file", "skipped"];

export function pageNode(n: DiskNodeAnswer): DiskNode {
  if (!KINDS.includes(n.kind)) throw new CommandError(DISK_RESULT);
  return {
    id: n.id,
    parent: n.parent,
    name: n.name,
    path: n.path,
    kind: n.kind as NodeKind,
    bytes: readByteTotal(n.bytes),
    files: n.files,
    directories: n.directories,
    partial: n.partial,
    reason: n.reason,
  };
}

export function pageSummary(a: DiskScanSummary): DiskSummary {
  return {
    jobId: a.jobId,
    root: pageNode(a.root),
    files: a.files,
    directories: a.directories,
    entries: a.entries,
    links: a.links,
    skipped: a.skipped,
    issueCount: a.issueCount,
    issues: a.issues.slice(0, 100).map(({ path, reason }) => ({ path, reason })),
    cancelled: a.cancelled,
    partial: a.partial,
    limitReason: a.limitReason,
    elapsedMs: a.elapsedMs,
  };
}

export function pagePage(a: DiskChildrenPage): DiskPage {
  return {
    jobId: a.jobId,
    node: pageNode(a.node),
    breadcrumbs: a.breadcrumbs.map(pageNode),
    items: a.items.map(pageNode),
    total: a.total,
    offset: a.offset,
    limit: a.limit,
    tiles: a.tiles.map(pageNode),
    otherBytes: readByteTotal(a.otherBytes),
    otherCount: a.otherCount,
    zeroCount: a.zeroCount,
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
