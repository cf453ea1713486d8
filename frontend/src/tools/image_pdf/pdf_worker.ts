// Builds the PDF off the main thread.
import { answerBytes } from "../../shared/worker_job";
import { buildPdf, type PdfJob } from "./pdf_job";

answerBytes<PdfJob>(async (job) => (await buildPdf(job)).buffer as ArrayBuffer);
