// One indexing pass over a folder or a selection of files: the native side
// lists the documents, the page reads and extracts those that are new or
// changed since they were stored, and a folder pass that saw every listed
// document ends by dropping what the folder no longer holds.
import { documentKind, type DocumentKind, type Extracted } from "./extract";

export const MAX_DOCUMENTS_PER_PASS = 2000;
export const MAX_READ_BYTES_PER_PASS = 536_870_912;
// The largest document the native listing offers.
export const MAX_DOCUMENT_BYTES = 67_108_864;

export interface Descriptor {
  root?: string;
  path: string;
  name: string;
  bytes: number;
  modified: number;
}

export interface IndexDeps {
  send: (request: Record<string, unknown>) => Promise<unknown>;
  read: (path: string, maxBytes: number) => Promise<Uint8Array>;
  extract: (kind: DocumentKind, bytes: Uint8Array) => Promise<Extracted>;
  // Asked before each document; true ends the pass.
  stopped?: () => boolean;
  progress?: (done: number, total: number, name: string) => void;
}

export interface PassSummary {
  listed: number;
  indexed: number;
  unchanged: number;
  failed: number;
  // Every listed document was looked at and the listing was whole.
  complete: boolean;
  // The listing or the read budget ended the pass early.
  limited: boolean;
}

function descriptors(value: unknown): Descriptor[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (d): d is Descriptor => !!d && typeof d.path === "string" && typeof d.bytes === "number" && typeof d.modified === "number",
  );
}

async function knownOf(deps: IndexDeps, root: string): Promise<Map<string, { bytes: number; modified: number }>> {
  const known = new Map<string, { bytes: number; modified: number }>();
  for (const entry of descriptors(await deps.send({ action: "known", root }))) known.set(entry.path, entry);
  return known;
}

// Stores the documents of `files` that differ from `known`, within the pass's budgets.
async function store(deps: IndexDeps, files: { root: string; file: Descriptor }[], known: (root: string) => Map<string, { bytes: number; modified: number }>) {
  const summary = { indexed: 0, unchanged: 0, failed: 0, stoppedEarly: false, budget: false };
  let readBytes = 0;
  for (let i = 0; i < files.length; i++) {
    const { root, file } = files[i];
    if (deps.stopped?.()) {
      summary.stoppedEarly = true;
      break;
    }
    deps.progress?.(i, files.length, file.name);
    const stored = known(root).get(file.path);
    if (stored && stored.bytes === file.bytes && stored.modified === file.modified) {
      summary.unchanged++;
      continue;
    }
    if (readBytes + file.bytes > MAX_READ_BYTES_PER_PASS) {
      summary.stoppedEarly = summary.budget = true;
      break;
    }
    const kind = documentKind(file.path);
    let extracted: Extracted;
    try {
      if (!kind) throw new Error("not a document");
      const bytes = await deps.read(file.path, MAX_DOCUMENT_BYTES);
      readBytes += bytes.byteLength;
      extracted = await deps.extract(kind, bytes);
    } catch {
      // A pass stopped under way fails its last extraction: that says
      // nothing about the document.
      if (deps.stopped?.()) {
        summary.stoppedEarly = true;
        break;
      }
      // Unreadable now: whatever was stored for it is out of date.
      summary.failed++;
      await deps.send({ action: "remove", path: file.path }).catch(() => {});
      continue;
    }
    try {
      await deps.send({ action: "put", root, path: file.path, bytes: file.bytes, modified: file.modified, text: extracted.text, truncated: extracted.truncated });
      summary.indexed++;
    } catch {
      summary.failed++;
    }
  }
  deps.progress?.(files.length, files.length, "");
  return summary;
}

export async function indexFolder(deps: IndexDeps, folder: string): Promise<PassSummary & { root: string }> {
  const scan = (await deps.send({ action: "scan", root: folder })) as { root?: unknown; files?: unknown; limited?: unknown };
  const root = typeof scan?.root === "string" ? scan.root : folder;
  const listed = descriptors(scan?.files);
  const files = listed.slice(0, MAX_DOCUMENTS_PER_PASS);
  const known = await knownOf(deps, root);
  const result = await store(deps, files.map((file) => ({ root, file })), () => known);
  const limited = scan?.limited === true || listed.length > files.length || result.budget;
  const complete = !limited && !result.stoppedEarly;
  if (complete) await deps.send({ action: "finalize", root, paths: files.map((f) => f.path) });
  return { root, listed: files.length, indexed: result.indexed, unchanged: result.unchanged, failed: result.failed, complete, limited };
}

export async function indexSelection(deps: IndexDeps, paths: string[]): Promise<PassSummary> {
  const picked = descriptors(await deps.send({ action: "inspect", paths: paths.slice(0, MAX_DOCUMENTS_PER_PASS) }));
  const roots = new Map<string, Map<string, { bytes: number; modified: number }>>();
  for (const file of picked) {
    const root = file.root ?? "";
    if (!roots.has(root)) roots.set(root, await knownOf(deps, root));
  }
  const result = await store(deps, picked.map((file) => ({ root: file.root ?? "", file })), (root) => roots.get(root) ?? new Map());
  return {
    listed: picked.length,
    indexed: result.indexed,
    unchanged: result.unchanged,
    failed: result.failed,
    complete: !result.stoppedEarly,
    limited: result.budget || paths.length > MAX_DOCUMENTS_PER_PASS,
  };
}
