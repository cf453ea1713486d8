// The bytes of a PDF the user chose, read for the page's own work; the
// native tools take inputs of up to 150 MiB.
import { readFileBytesLimited } from "../../client";

export const MAX_PDF_INPUT_BYTES = 157_286_400;

export async function readPdfSource(path: string): Promise<Uint8Array> {
  const bytes = await readFileBytesLimited(path, MAX_PDF_INPUT_BYTES + 1);
  if (bytes.length > MAX_PDF_INPUT_BYTES) throw new Error("pdf-compress:input-too-large");
  return bytes;
}

// "report.pdf" → "report".
export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) || "document";
}
