// Progress of one job: a tool listens to its own event and keeps only the
// events that carry the id of the job it started.
import { listen, type Unlisten } from "../../client";

export const PROGRESS_ID_KEYS = {
  "tool-operation-progress": ["operation_id", "operationId"],
  "image-stitch-progress": ["jobId"],
  "pdf-to-image-progress": ["jobId"],
} as const;
export type ProgressEvent = keyof typeof PROGRESS_ID_KEYS;

export interface ProgressUpdate {
  percent: number;
  phase: string;
  payload: Record<string, unknown>;
}

// The update an event gives for the job `id`, or null when it is another
// job's (or carries no id).
export function readProgress(event: ProgressEvent, id: string, payload: unknown): ProgressUpdate | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const own = PROGRESS_ID_KEYS[event].some((key) => p[key] === id);
  if (!own) return null;
  const raw = typeof p.percent === "number" && Number.isFinite(p.percent) ? p.percent : 0;
  const phase = typeof p.phase === "string" && p.phase !== "" ? p.phase : "processing";
  return { percent: Math.max(0, Math.min(100, raw)), phase, payload: p };
}

export function followProgress(
  event: ProgressEvent,
  id: string,
  onUpdate: (update: ProgressUpdate) => void,
): Promise<Unlisten> {
  return listen(event, (payload) => {
    const update = readProgress(event, id, payload);
    if (update) onUpdate(update);
  });
}

// Runs `call` with its progress followed from before the call starts until
// its answer arrives.
export async function withProgress<T>(
  event: ProgressEvent,
  id: string,
  onUpdate: (update: ProgressUpdate) => void,
  call: () => Promise<T>,
): Promise<T> {
  const stop = await followProgress(event, id, onUpdate);
  try {
    return await call();
  } finally {
    await stop();
  }
}
