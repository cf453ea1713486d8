// One job for a worker that answers bytes once: the page's side of the icon
// and image-to-PDF workers. The worker ends with its answer or with `stop`.

export type BytesReply = { ok: true; bytes: ArrayBuffer } | { ok: false; error: string };

export function bytesJob(worker: Worker, job: unknown, transfer: Transferable[]): { done: Promise<Uint8Array>; stop: () => void } {
  let fail: ((e: Error) => void) | null = null;
  const done = new Promise<Uint8Array>((resolve, reject) => {
    fail = reject;
    worker.onmessage = (event: MessageEvent<BytesReply>) => {
      worker.terminate();
      if (event.data.ok) resolve(new Uint8Array(event.data.bytes));
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "worker failed"));
    };
  });
  worker.postMessage(job, transfer);
  return {
    done,
    stop: () => {
      worker.terminate();
      fail?.(new Error("cancelled"));
    },
  };
}

// The worker's side: answers the bytes `build` makes, or its error.
export function answerBytes<T>(build: (job: T) => Promise<ArrayBuffer>): void {
  self.onmessage = async (event: MessageEvent<T>) => {
    let reply: BytesReply;
    try {
      reply = { ok: true, bytes: await build(event.data) };
    } catch (error) {
      reply = { ok: false, error: String((error as Error)?.message ?? error) };
    }
    (self as unknown as Worker).postMessage(reply, reply.ok ? [reply.bytes] : []);
  };
}
