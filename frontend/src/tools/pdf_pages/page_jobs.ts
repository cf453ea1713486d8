// The page's side of a PDF page job: the worker starts with the job, reports
// progress, and ends with its answer or with `stop`.
import type { PageJob, PageJobReply } from "./protocol";

export class PdfLockedError extends Error {}

export interface PageJobResult {
  bytes: Uint8Array;
  pageCount: number;
  attempt: number;
}

export function startPageJob(
  job: PageJob,
  onProgress: (done: number, total: number, attempt: number) => void,
): { done: Promise<PageJobResult>; stop: () => void } {
  const worker = new Worker(new URL("./page_worker.ts", import.meta.url), { type: "module", name: "pdf-pages" });
  let fail: ((e: Error) => void) | null = null;
  const done = new Promise<PageJobResult>((resolve, reject) => {
    fail = reject;
    worker.onmessage = (event: MessageEvent<PageJobReply>) => {
      const reply = event.data;
      // pdf.js, loaded in the same worker, talks on the same port too.
      if (!reply || (reply.type !== "progress" && reply.type !== "done" && reply.type !== "error")) return;
      if (reply.type === "progress") {
        onProgress(reply.done, reply.total, reply.attempt);
        return;
      }
      worker.terminate();
      if (reply.type === "done") resolve({ bytes: new Uint8Array(reply.bytes), pageCount: reply.pageCount, attempt: reply.attempt });
      else reject(reply.password ? new PdfLockedError(reply.error) : new Error(reply.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "worker failed"));
    };
  });
  worker.postMessage(job, [job.data]);
  return {
    done,
    stop: () => {
      worker.terminate();
      fail?.(new Error("cancelled"));
    },
  };
}
