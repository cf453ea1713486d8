// Messages between the document search page and its extraction worker.
import type { DocumentKind, Extracted } from "./extract";

export interface ExtractRequest {
  id: number;
  kind: DocumentKind;
  data: ArrayBuffer;
}

export type ExtractReply = ({ id: number; ok: true } & Extracted) | { id: number; ok: false; error: string };
