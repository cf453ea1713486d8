// Hands an archive made in the page to the native side: a write session,
// chunks of at most 5000000 bytes in order (each waits for the previous
// answer), then publishing. Any failure or cancellation discards the session.
import type { Call } from "../../client";

export const ICON_ARCHIVE_CHUNK_BYTES = 5_000_000;
export const ICON_ARCHIVE_MAX_BYTES = 33_554_432;

export type Invoke = Call;

export class UploadCancelled extends Error {
  constructor() {
    super("icon-archive:cancelled");
  }
}

// "icons_" + local date and time to the second + ".zip".
export function iconArchiveName(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `icons_${stamp}.zip`;
}

export function* chunksOf(bytes: Uint8Array, size: number = ICON_ARCHIVE_CHUNK_BYTES): Generator<Uint8Array> {
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, Math.min(at + size, bytes.length));
}

// Answers the published archive's path. `cancelled` is asked before every chunk.
export async function uploadIconArchive(
  invoke: Invoke,
  directory: string,
  fileName: string,
  bytes: Uint8Array,
  cancelled: () => boolean = () => false,
): Promise<string> {
  const sessionId = await invoke("begin_icon_archive_write", { directory, fileName });
  let open = true;
  try {
    for (const chunk of chunksOf(bytes)) {
      if (cancelled()) throw new UploadCancelled();
      await invoke("append_icon_archive_chunk", { sessionId, bytes: chunk });
    }
    if (cancelled()) throw new UploadCancelled();
    // Finalising ends the session whatever it answers.
    open = false;
    return await invoke("finalize_icon_archive_write", { sessionId });
  } finally {
    if (open) await invoke("discard_icon_archive_write", { sessionId }).catch(() => {});
  }
}
