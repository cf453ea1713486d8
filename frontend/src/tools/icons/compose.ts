// The page's side of the icon worker: one worker per archive.
import { bytesJob } from "../../shared/worker_job";
import type { IconJob } from "./icon_worker";

export function composeIconArchive(job: IconJob) {
  const worker = new Worker(new URL("./icon_worker.ts", import.meta.url), { type: "module", name: "icon-archive" });
  return bytesJob(worker, job, [job.png]);
}
