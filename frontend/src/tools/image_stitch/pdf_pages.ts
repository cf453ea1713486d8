// PDF pages as stitching inputs: each page is rendered in the page (off the
// main thread) and stored in the native stitch PDF session, whose page files
// then stand in the input list like pictures. One session serves the whole
// list, kept with it while the program runs, and is discarded when the list
// is emptied.
import { errorText, call, readFileBytesLimited, type Call } from "../../client";
import { PdfRenderer } from "../../shared/pdf/renderer";
import { extensionOf, fileName } from "../shared/file_kinds";
import type { NamedPath } from "../shared/inputs";

export const MAX_SESSION_PAGES = 100;
export const PDF_RENDER_DPI = 144;
export const MAX_PDF_BYTES = 157_286_400;

export interface PageRenderer {
  open(bytes: Uint8Array): Promise<{ pageCount: number }>;
  render(page: number, dpi: number, background?: string): Promise<{ png: ArrayBuffer }>;
  terminate(): void;
}

export interface PdfPagesDeps {
  invoke: Call;
  read(path: string): Promise<Uint8Array>;
  renderer(): PageRenderer;
}

const realDeps: PdfPagesDeps = {
  invoke: call,
  read: (path) => readFileBytesLimited(path, MAX_PDF_BYTES),
  renderer: () => new PdfRenderer(),
};

export function sessionIdOf(answer: unknown): string | null {
  const a = (answer ?? {}) as Record<string, unknown>;
  const id = a.session_id ?? a.sessionId;
  return typeof id === "string" && id !== "" ? id : null;
}

export class StitchPdfPages {
  private session: string | null = null;
  private written = 0;

  constructor(private readonly deps: PdfPagesDeps = realDeps) {}

  // The paths as inputs: pictures unchanged, each PDF replaced by its
  // stored pages (as many as the session still takes).
  async expand(paths: string[], onStatus: (text: { name: string; page: number; pages: number }) => void = () => {}) {
    const out: (string | NamedPath)[] = [];
    for (const path of paths) {
      if (extensionOf(path) !== "pdf") {
        out.push(path);
        continue;
      }
      const name = fileName(path);
      const renderer = this.deps.renderer();
      try {
        const { pageCount } = await renderer.open(await this.deps.read(path));
        for (let page = 1; page <= pageCount && this.written < MAX_SESSION_PAGES; page++) {
          onStatus({ name, page, pages: pageCount });
          const { png } = await renderer.render(page, PDF_RENDER_DPI, "#ffffff");
          const stored = await this.store(new Uint8Array(png));
          out.push({ path: stored, name: `${name} · ${page}` });
        }
      } catch (error) {
        throw new Error(`${name}: ${errorText(error)}`);
      } finally {
        renderer.terminate();
      }
    }
    return out;
  }

  private async store(png: Uint8Array): Promise<string> {
    if (this.session === null) {
      const id = sessionIdOf(await this.deps.invoke("create_image_stitch_pdf_session"));
      if (!id) throw new Error("image-stitch:pdf-session-create-failed");
      this.session = id;
    }
    const pageNumber = this.written + 1;
    const path = await this.deps.invoke("write_image_stitch_pdf_page", { sessionId: this.session, pageNumber, bytes: png });
    this.written = pageNumber;
    if (typeof path !== "string") throw new Error("image-stitch:pdf-page-write-failed");
    return path;
  }

  full(): boolean {
    return this.written >= MAX_SESSION_PAGES;
  }

  async discard(): Promise<void> {
    const id = this.session;
    this.session = null;
    this.written = 0;
    if (id) await this.deps.invoke("discard_image_stitch_pdf_session", { sessionId: id }).catch(() => {});
  }
}
