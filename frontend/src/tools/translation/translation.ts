// Translation through `local_translation`: the requests, the engine's state
// and a cancellable translation of the recognised lines.
import { DESKTOP_ONLY, call, errorText, newId, readActionAnswerAs, type ActionResult, type Call, type LocalTranslationRequest,
  type TranslateAnswer, type TranslationStatusAnswer } from "../../client";
import { readTranslationStatusAnswer } from "../../client/generated/readers";
import type { TextKey } from "../../shared/i18n/i18n";
import { failureKey } from "../shared/failure";

// The engine's own language names.
export type Target = "zh-Hans" | "en";
export type InstallSource = "auto" | "official" | "accelerated";
export const INSTALL_SOURCES: readonly InstallSource[] = ["auto", "official", "accelerated"];

// The page's requests: the table's, with the engine's own target and source names.
export type TranslationRequest = LocalTranslationRequest & { target?: Target; source?: InstallSource };

// The answer comes checked against the table; a wrong shape is a failure of
// the engine ("translation:result").
export async function translationCall<R extends TranslationRequest>(request: R, invoke: Call = call): Promise<ActionResult<"local_translation", R["action"]>> {
  const answer = await invoke("local_translation", { request }, DESKTOP_ONLY.translation);
  return readActionAnswerAs("local_translation", request.action as R["action"], answer, "translation:result");
}

export interface TranslationStatus {
  ready: boolean;
  installing: boolean;
  progress: unknown;
  target: Target;
  version: string;
  downloadBytes: number;
}

export function pageStatus(v: TranslationStatusAnswer): TranslationStatus {
  return {
    ready: v.ready,
    installing: v.installing,
    progress: v.progress,
    target: v.targetLanguage === "en" ? "en" : "zh-Hans",
    version: v.version,
    downloadBytes: v.downloadBytes,
  };
}

// The "local-translation-changed" payload is the status object the answers
// carry; one of another shape is left unread (null).
export function readTranslationStatus(value: unknown): TranslationStatus | null {
  try {
    return pageStatus(readTranslationStatusAnswer(value));
  } catch {
    return null;
  }
}

// The translations of a "translate" answer, one per text sent; any other
// count is a failure of the engine.
export function translations(answer: TranslateAnswer, count: number): string[] {
  if (answer.results.length !== count) throw new Error("translation:result");
  return answer.results;
}

// One translation of a capture's lines, cancellable until it answers.
export class Translation {
  readonly requestId = newId();
  private done = false;

  constructor(private readonly invoke: Call = call) {}

  async run(session: number, texts: string[], target: Target): Promise<string[]> {
    try {
      const answer = await translationCall({ action: "translate", session, texts, target, requestId: this.requestId }, this.invoke);
      return translations(answer, texts.length);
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
