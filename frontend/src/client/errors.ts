// Rejected commands reach the page as texts. A text names an area and a code
// ("dependency-download:cancelled"), sometimes followed by detail; a few
// commands answer plain English sentences. The page shows its own message for
// each known code and the area's general message for any other.
import type { TextKey } from "../shared/i18n/i18n";

export class CommandError extends Error {
  constructor(readonly text: string) {
    super(text);
    this.name = "CommandError";
  }
}

// What a rejection carries, as text, whatever was thrown.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof CommandError) return error.text;
  if (error instanceof Error) return error.message;
  if (error && typeof (error as { message?: unknown }).message === "string") return (error as { message: string }).message;
  return String(error);
}

// The codes each area's pages single out. A code may be followed by ":" and
// detail ("dependency-download:http:404").
export const AREA_CODES: Record<string, readonly string[]> = {
  "disk:": ["root", "busy", "cancelled", "worker", "result", "expired", "node", "forbidden", "request"],
  "system-cleanup:": ["uac-cancelled", "admin-required", "admin-check-failed"],
  "batch-rename:": ["recovery-required", "requires-ntfs"],
  "shortcut:": ["in-use", "input-method", "invalid", "failed", "unavailable"],
  "dependency-download:": ["timeout", "network", "range", "size", "http", "storage", "verify", "cancelled"],
  "crypto:": [
    "invalid-operation",
    "rsa-public-key",
    "rsa-private-key",
    "rsa-provider",
    "rsa-encrypt",
    "rsa-ciphertext",
    "rsa-decrypt",
    "rsa-utf8",
    "rsa-worker-failed",
  ],
  "ai-provider:": [
    "invalid_config", "invalid_request", "timeout", "network_error", "http_error", "response_too_large", "invalid_response",
    "response_truncated", "empty_response", "aborted", "credentials_in_url", "insecure_http", "private_http_off", "no_key",
    "no_model", "models_timeout", "not_configured",
  ],
  "ai-api-key:": ["invalid", "protect-failed", "unprotect-failed", "write-failed", "read-failed", "invalid-storage"],
  "window:": ["hide-failed", "main-only"],
  "libreoffice-runtime:": [],
  "file-search:": [
    "desktop-only", "administrator-required", "authorization-cancelled", "busy", "cache", "cache-version", "cancelled", "expired",
    "hidden", "explorer", "invalid-path", "not-file", "not-directory", "forbidden", "identity", "index-limit",
    "volume-access", "volume-read", "invalid-request", "journal", "protocol", "query", "query-limit", "stale-query",
    "scope", "scope-policy", "scope-timeout", "scope-unavailable", "service-access", "service-install",
    "service-integrity", "service-missing", "service-security", "service-start", "service-stop", "service-timeout",
    "service-disconnected", "service-pipe", "setup-required", "stopping", "storage", "thumbnail", "unavailable",
    "volume", "watcher", "window", "worker",
  ],
  "clipboard:": [
    "desktop-only", "too-large", "image-invalid", "capacity", "storage-failed", "storage-busy", "record-damaged",
    "invalid-settings", "key-failed", "key-storage", "key-missing", "key-invalid", "key-unavailable", "key-mismatch",
    "restart-unavailable", "master-key-refused", "keyring-unavailable", "busy", "changed", "read-failed",
    "write-failed", "files-missing", "listener-failed", "cancelled", "window-denied", "worker-failed",
    "response-failed", "not-found", "invalid-query", "invalid-note", "note-capacity", "order-changed",
    "invalid-phrase", "phrase-duplicate", "phrase-capacity", "phrase-text-only", "pin-unavailable", "drag-busy",
    "drag-failed", "drag-capacity", "drag-unsupported",
  ],
  "ocr:": ["not-installed", "cancelled", "busy", "image-too-large", "desktop-only"],
  "translation:": ["not-installed", "cancelled", "timeout", "busy", "desktop-only"],
  "tool-operation:": ["invalid-id", "duplicate-id", "lock", "cancelled"],
  "image-crop:": [
    "invalid-input", "invalid-output-dir", "unsupported-format", "invalid-quality", "invalid-background", "decode-failed",
    "invalid-rotation", "invalid-crop", "crop-out-of-bounds", "invalid-output-name", "write-failed", "encode-failed",
    "publish-failed",
  ],
  "color-replace:": [
    "invalid-input", "output-dir", "unsupported-format", "invalid-options", "decode-failed", "invalid-seed",
    "invalid-output-name", "publish-failed",
  ],
  "image-stitch:": [
    "invalid-input", "invalid-background", "cancelled", "invalid-settings", "invalid-grid-count", "output-too-large",
    "output-too-large-for-memory", "output-path", "encode-failed", "invalid-output-name", "thumbnail-failed",
    "invalid-pdf-session", "invalid-pdf-page", "pdf-page-write-failed", "pdf-session-create-failed",
    "pdf-session-cleanup-failed",
  ],
  "pvaes:": [
    "password-required", "worker-failed", "invalid-input", "output-dir", "random-failed", "kdf-params", "kdf-failed",
    "key-failed", "read-failed", "temp-failed", "write-failed", "encrypt-failed", "invalid-container",
    "unsupported-version", "authentication-failed", "trailing-data", "publish-failed",
  ],
  "file-hash:": ["no-algorithm", "unsupported-algorithm", "invalid-hmac-key", "invalid-input", "read-failed", "worker-failed"],
  "pdf-to-image:": [
    "invalid-pdf", "pdf-too-large", "busy", "cancelled", "invalid-selection", "too-many-long-pages", "invalid-grid-count",
    "too-many-pages", "session-too-large", "output-path", "output-too-large", "output-too-large-for-memory",
    "invalid-page", "missing-page", "encode-failed", "publish-failed", "invalid-output-name",
  ],
  "image-pdf:": [
    "permission", "worker", "input", "input-size", "format", "decode", "pixels", "pages", "tiff-format", "page", "changed",
    "encode", "output-size", "open",
  ],
  "pdf-compress:": ["busy", "cancelled", "compression-failed", "input-too-large", "invalid-level", "invalid-pdf", "invalid-target-size", "output-invalid", "output-path", "password-protected", "qpdf-unavailable", "timeout", "too-large-to-check", "too-many-pages", "write-session"],
  "pdf-encrypt:": ["cancelled", "encryption-failed", "engine-failed", "input-too-large", "invalid-pdf", "invalid-permissions", "output-invalid", "output-path", "password-protected", "password-unsupported", "qpdf-unavailable", "too-many-pages", "verification-failed"],
  "pdf-decrypt:": ["decryption-failed", "input-too-large", "invalid-password", "invalid-pdf", "output-path", "qpdf-unavailable", "too-many-pages"],
  "pdf-enhance:": ["enhancement-failed", "output-path", "output-too-large", "too-many-pages", "cancelled"],
  "pdf-to-word:": ["busy", "cancelled", "output-invalid", "output-large", "output-name", "output-path", "permission", "session"],
  "word-render:": ["invalid-extension", "invalid-input", "input-too-large", "invalid-document", "invalid-file-count", "invalid-archive", "archive-limit", "archive-empty", "archive-changed", "active-content", "external-content", "password-or-invalid-document", "runtime-missing", "python-missing", "runtime-start-failed", "output-too-large", "output-path", "busy", "timeout", "cancelled", "empty-output", "field-update-failed", "field-update-limit", "field-update-unstable", "watermark-options", "watermark-pages", "watermark-image", "watermark-font", "watermark-engine", "watermark-failed", "encryption-options", "encryption-password", "encryption-password-too-short", "encryption-password-too-long", "encryption-password-unsupported", "encryption-password-mismatch", "encryption-permissions", "encryption-pages", "encryption-engine", "encryption-failed", "source-changed", "history-invalid", "history-busy", "history-failed", "invalid-options", "render-failed"],
  "excel-render:": ["all-failed", "busy", "cancelled", "external-content", "input-not-found", "input-too-large", "invalid-extension", "invalid-file-count", "invalid-input", "invalid-workbook", "output-path", "publish-failed", "python-missing", "read-failed", "render-failed", "runtime-missing", "timeout", "worker-failed", "write-failed"],
  "ppt-render:": ["busy", "cancelled", "empty-ppt", "external-content", "input-not-found", "input-too-large", "invalid-extension", "invalid-input", "invalid-pptx", "output-path", "publish-failed", "read-failed", "render-failed", "runtime-missing", "timeout", "too-many-slides", "worker-failed", "write-failed", "cleanup-failed"],
  "video-convert:": ["cancelled", "input-too-large", "invalid-input", "output-path", "duplicate-input", "failed", "invalid-target-format", "missing-input", "too-many-files"],
  "video-frame:": ["cancelled", "engine-failed", "invalid-format", "invalid-timestamp", "output-path", "timestamp-out-of-range"],
  "video-gif:": ["cancelled", "engine-failed", "invalid-quality", "invalid-range", "invalid-settings", "output-path", "output-too-large", "timestamp-out-of-range"],
  "video-preview:": ["busy", "cancelled", "engine-failed", "invalid-range", "invalid-request", "invalid-timestamp", "output-too-large", "timeout", "timestamp-out-of-range"],
  "audio-convert:": ["cancelled", "input-too-large", "invalid-input", "output-path", "duplicate-input", "failed", "invalid-quality", "invalid-target-format", "missing-input", "too-many-files"],
  "audio-clip:": ["cancelled", "input-too-large", "invalid-input", "output-path", "audio-too-long", "failed", "invalid-selection"],
  "audio-extract:": ["cancelled", "input-too-large", "invalid-input", "output-path", "failed", "invalid-target-format", "invalid-track", "no-audio-track"],
  "screenshot:": [
    "windows-only",
    "shortcut-conflict",
    "shortcut-invalid",
    "shortcut-failed",
    "busy",
    "expired",
    "timeout",
    "image-too-large",
    "viewer-limit",
    "text-overflow",
    "annotation-limit",
    "capture-refused",
    "capture-unavailable",
  ],
};

// What a page keeps of an error: the area (with its colon), the code when it
// is one the area knows, or null for the area's general message. A text of no
// known area has area null.
export interface ErrorCode {
  area: string | null;
  code: string | null;
}

export function errorCode(error: unknown): ErrorCode {
  const text = errorText(error).trim();
  for (const [area, codes] of Object.entries(AREA_CODES)) {
    const at = text.indexOf(area);
    // Some commands wrap the code in a sentence ("Cannot download X: dependency-download:http:404").
    if (at < 0 || (at > 0 && !/[\s:(]/.test(text[at - 1]))) continue;
    const rest = text.slice(at + area.length);
    const code = codes.find((c) => rest === c || rest.startsWith(c + ":"));
    return { area, code: code ?? null };
  }
  return { area: null, code: null };
}

// The message key of an error: "errors.<area>.<code>", else the area's
// "errors.<area>.general", else "errors.general". Areas appear without their colon.
// The key of the message for a failure; every area and code of the tables
// above has its text in both dictionaries (the i18n tests hold them to it).
export function errorMessageKey(error: unknown): TextKey {
  const { area, code } = errorCode(error);
  if (!area) return "errors.general";
  const name = area.slice(0, -1);
  return (code ? `errors.${name}.${code}` : `errors.${name}.general`) as TextKey;
}

// True for a failure the page ends quietly.
export function isCancelled(error: unknown): boolean {
  const { area, code } = errorCode(error);
  return code === "cancelled" && area !== null;
}

// The codes that a page raises itself in browser mode.
export const DESKTOP_ONLY = {
  fileSearch: "file-search:desktop-only",
  clipboard: "clipboard:desktop-only",
  ocr: "ocr:desktop-only",
  translation: "translation:desktop-only",
  screenshot: "screenshot:windows-only",
  general: "desktop:desktop-only",
} as const;
