// The page's side of the icon worker: one worker per archive.
import type { IconJob, IconReply } from "./icon_worker";

export function composeIconArchive(job: IconJob): { done: Promise<Uint8Array>; stop: () => void } {
  const worker = new Worker(new URL("./icon_worker.ts", import.meta.url), { type: "module", name: "icon-archive" });
  let settle: ((e: Error) => void) | null = null;
  const done = new Promise<Uint8Array>((resolve, reject) => {
    settle = reject;
    worker.onmessage = (event: MessageEvent<IconReply>) => {
      worker.terminate();
      if (event.data.ok) resolve(new Uint8Array(event.data.zip));
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "icon worker failed"));
    };
  });
  worker.postMessage(job, [job.png]);
  return {
    done,
    stop: () => {
      worker.terminate();
      settle?.(new Error("icon-archive:cancelled"));
    },
  };
}
