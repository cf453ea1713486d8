// One PDF-to-images run: render each chosen page in the page (in the
// rendering worker), write it into a fresh session, then have the native side
// compose and publish the images. The session is discarded at the end in
// every case.
import { exportRequest, pageFileName, type ExportOptions, type PdfToImageExportRequest } from "./export_request";
import type { Call, Listen } from "../../client";

export interface PageImage {
  png: ArrayBuffer | Uint8Array;
}

export interface ExportDeps {
  invoke: Call;
  listen: Listen;
  render(page: number): Promise<PageImage>;
}

export interface ExportResult {
  outputDir: string;
  outputs: { outputPath: string; width: number; height: number; pageNumbers: number[] }[];
  outputCount: number;
  pageCount?: number;
  format: string;
  exportMode: string;
}

export interface ExportProgress {
  percent: number;
  phase: string;
}

export class ExportCancelled extends Error {
  constructor() {
    super("pdf-to-image:cancelled");
  }
}

// Rendering and writing take the first half of the bar; the native export
// the rest.
const RENDER_SHARE = 50;

export class PdfToImageRun {
  private cancelled = false;
  private exporting = false;
  private cancelSent = false;

  constructor(
    private readonly deps: ExportDeps,
    private readonly options: Omit<ExportOptions, "sessionId">,
    private readonly onProgress: (p: ExportProgress) => void = () => {},
  ) {}

  get jobId(): string {
    return this.options.jobId;
  }

  // While pages are rendered the run stops before its next page; once the
  // export runs, the native side is asked to stop it.
  async cancel(): Promise<void> {
    this.cancelled = true;
    if (this.exporting && !this.cancelSent) {
      this.cancelSent = true;
      await this.deps.invoke("cancel_pdf_to_image", { jobId: this.options.jobId }).catch(() => {});
    }
  }

  async run(): Promise<ExportResult> {
    const { invoke } = this.deps;
    let sessionId: string | null = null;
    let stopListening: (() => Promise<void>) | null = null;
    try {
      const session = await invoke("create_pdf_to_image_session");
      sessionId = session.sessionId ?? session.session_id ?? null;
      if (!sessionId) throw new Error("pdf-to-image:invalid-session");
      const pages = this.options.pages;
      for (let i = 0; i < pages.length; i++) {
        if (this.cancelled) throw new ExportCancelled();
        const image = await this.deps.render(pages[i]);
        if (this.cancelled) throw new ExportCancelled();
        await invoke("write_pdf_to_image_page_json", { sessionId, fileName: pageFileName(pages[i]), bytes: image.png });
        this.onProgress({ percent: Math.floor(((i + 1) / pages.length) * RENDER_SHARE), phase: "render" });
      }
      if (this.cancelled) throw new ExportCancelled();
      const request: PdfToImageExportRequest = exportRequest({ ...this.options, sessionId });
      stopListening = await this.deps.listen("pdf-to-image-progress", (payload) => {
        const p = payload as { jobId?: unknown; percent?: unknown; phase?: unknown };
        if (!p || p.jobId !== request.jobId || typeof p.percent !== "number") return;
        const percent = RENDER_SHARE + Math.floor((Math.min(Math.max(p.percent, 0), 100) * (100 - RENDER_SHARE)) / 100);
        this.onProgress({ percent, phase: typeof p.phase === "string" ? p.phase : "" });
      });
      this.exporting = true;
      return await invoke("export_pdf_to_images", { request });
    } finally {
      this.exporting = false;
      if (stopListening) await stopListening();
      if (sessionId) await invoke("discard_pdf_to_image_session", { sessionId }).catch(() => {});
    }
  }
}
