// What the document search page sends and what it says about the answers.
import type { TextKey } from "../../shared/i18n/i18n";

export const DOCUMENT_EXTENSIONS = ["md", "markdown", "txt", "csv", "tsv", "json", "htm", "html", "pdf", "docx"] as const;

export interface SearchResult {
  path: string;
  name: string;
  snippet: string;
  truncated: boolean;
}

// A search needs at least 2 characters besides the blanks around them.
export function searchable(query: string): boolean {
  return [...query.trim()].length >= 2;
}

const MESSAGES: [string, TextKey][] = [
  ["Choose an absolute folder path", "documents.errors.absolute"],
  ["Folder does not exist", "documents.errors.missing"],
  ["Search needs 2–200 characters", "documents.errors.query"],
  ["Index limit reached (5000 documents); clear the index first", "documents.errors.full"],
  ["Maximum 2000 documents", "documents.errors.tooMany"],
  ["Unsupported document or file exceeds 64 MB", "documents.errors.unsupported"],
];

export function documentMessageKey(text: string): TextKey | null {
  return MESSAGES.find(([sentence]) => sentence === text)?.[1] ?? null;
}
