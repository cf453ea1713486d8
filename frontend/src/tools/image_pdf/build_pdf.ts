// The page's side of the PDF worker: one worker per PDF.
import { bytesJob } from "../../shared/worker_job";
import type { PdfJob } from "./pdf_job";

export function buildPdfInWorker(job: PdfJob) {
  const worker = new Worker(new URL("./pdf_worker.ts", import.meta.url), { type: "module", name: "image-pdf" });
  return bytesJob(worker, job, job.pages.map((p) => p.bytes));
}
