// Files dropped on the window: the shell reports the drag as it enters,
// moves, drops or leaves, with the dropped files' full paths.
import { listen, WINDOW_DRAG_DROP, type Unlisten } from "../../client";

export type DropPhase = "enter" | "over" | "drop" | "leave";

export interface DropEvent {
  type: DropPhase;
  paths: string[];
}

export function readDrop(payload: unknown): DropEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (p.type !== "enter" && p.type !== "over" && p.type !== "drop" && p.type !== "leave") return null;
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string" && x !== "") : [];
  return { type: p.type, paths };
}

export function listenDrops(handler: (drop: DropEvent) => void): Promise<Unlisten> {
  return listen(WINDOW_DRAG_DROP, (payload) => {
    const drop = readDrop(payload);
    if (drop) handler(drop);
  });
}
