// Translation through `local_translation`: the requests, the engine's state
// and a cancellable translation of the recognised lines.
import { DESKTOP_ONLY, call, errorText, newId, type Call } from "../../client";
import type { TextKey } from "../../shared/i18n/i18n";
import { failureKey } from "../shared/failure";

// The engine's own language names.
export type Target = "zh-Hans" | "en";
export type InstallSource = "auto" | "official" | "accelerated";
export const INSTALL_SOURCES: readonly InstallSource[] = ["auto", "official", "accelerated"];

export type TranslationRequest =
  | { action: "status"; session?: number }
  | { action: "translate"; session: number; texts: string[]; target: Target; requestId: string }
  | { action: "cancel"; requestId: string }
  | { action: "target"; target: Target }
  | { action: "install"; source: InstallSource }
  | { action: "remove" }
  | { action: "cancel-install" };

export function translationCall<T = unknown>(request: TranslationRequest, invoke: Call = call): Promise<T> {
  return invoke("local_translation", { request }, DESKTOP_ONLY.translation) as Promise<T>;
}

export interface TranslationStatus {
  ready: boolean;
  installing: boolean;
  progress: unknown;
  target: Target;
  version: string;
  downloadBytes: number;
}

export function readTranslationStatus(value: unknown): TranslationStatus | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.ready !== "boolean") return null;
  return {
    ready: v.ready,
    installing: v.installing === true,
    progress: v.progress ?? null,
    target: v.targetLanguage === "en" ? "en" : "zh-Hans",
    version: typeof v.version === "string" ? v.version : "",
    downloadBytes: typeof v.downloadBytes === "number" ? v.downloadBytes : 0,
  };
}

// The translations of a "translate" answer, one per text sent; anything else
// is a failure of the engine.
export function readTranslations(answer: unknown, count: number): string[] {
  const results = answer && typeof answer === "object" ? (answer as { results?: unknown }).results : undefined;
  if (!Array.isArray(results) || results.length !== count || !results.every((r) => typeof r === "string")) {
    throw new Error("translation:result");
  }
  return results as string[];
}

// One translation of a capture's lines, cancellable until it answers.
export class Translation {
  readonly requestId = newId();
  private done = false;

  constructor(private readonly invoke: Call = call) {}

  async run(session: number, texts: string[], target: Target): Promise<string[]> {
    try {
      const answer = await translationCall({ action: "translate", session, texts, target, requestId: this.requestId }, this.invoke);
      return readTranslations(answer, texts.length);
    } finally {
      this.done = true;
    }
  }

  async cancel(): Promise<void> {
    if (this.done) return;
    await translationCall({ action: "cancel", requestId: this.requestId }, this.invoke).catch(() => {});
  }
}

// The sentence for a failure of the engine's requests: its download, store,
// check and start get the panel's own; the rest, their area's.
const PANEL_CODES = ["storage", "checksum", "engine", "start", "invalid-input", "forbidden"] as const;
export function translationFailureKey(error: unknown): TextKey {
  const text = errorText(error);
  if (/(^|[\s:(])translation:download/.test(text)) return "translationPanel.downloadFailed";
  const code = PANEL_CODES.find((c) => new RegExp(`(^|[\\s:(])translation:${c}($|:)`).test(text));
  return code ? (`translationPanel.errors.${code}` as TextKey) : failureKey(error);
}
